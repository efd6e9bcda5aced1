// Message boxes for the few things the program says or asks outside its control page: that the
// control window could not be opened, and whether to quit.
//
// A box waits for the user on a thread of its own ("ui-dialog"), never on the main thread or the
// tray's: bells, the control server and the uninstaller's quit signal go on while it is open, and
// the process may end with a box still open. The texts are Hebrew or Arabic: right-to-left reading
// order, right-aligned, button labels in the program's language whatever the language of Windows.
//
// Contract: any thread may call tell and ask. One box per Dialog at a time: a call while its box
// is open brings that box forward and shows nothing new (the second question's answer callback
// is never called). The destructor closes an open box without delivering its answer and joins
// the thread. The Linux edition has no message boxes: tell writes the text to stderr and ask
// answers no at once, on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/base/messages.h"

namespace veltano {

class Dialog {
 public:
  // `title` is the boxes' title (the product's name).
  explicit Dialog(std::string title);
  ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Shows `text` with one button labelled in `lang`; returns at once.
  void tell(const std::string& text, Language lang = Language::he);
  // The same, returning once the box is closed: for a start that ends after saying why.
  void tell_and_wait(const std::string& text, Language lang = Language::he);
  // Asks `question` with yes and no, no being the default (Enter answers no); returns at once.
  // `on_answer` runs on the dialog's thread with true for yes, so it must only post work.
  void ask(const std::string& question, std::function<void(bool yes)> on_answer,
           Language lang = Language::he);

  // For tests: the open box (an HWND on Windows), else nullptr.
  void* box() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace veltano
