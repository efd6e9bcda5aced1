// The Linux edition has no message boxes and no tray to ask from: texts go to stderr, and a
// question gets its default answer, no.
#include <cstdio>

#include "app/desktop/dialog.h"

namespace veltano {

struct Dialog::State {
  std::string title;
};

Dialog::Dialog(std::string title) : state_(std::make_shared<State>(State{std::move(title)})) {}

Dialog::~Dialog() = default;

void Dialog::tell(const std::string& text, Language) {
  std::fprintf(stderr, "%s: %s\n", state_->title.c_str(), text.c_str());
}

void Dialog::tell_and_wait(const std::string& text, Language lang) { tell(text, lang); }

void Dialog::ask(const std::string&, std::function<void(bool)> on_answer, Language) {
  if (on_answer) on_answer(false);
}

void* Dialog::box() const { return nullptr; }

}  // namespace veltano
