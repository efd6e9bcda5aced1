// The computer's service's own op: a tray takes the bell on offer.
#include "app/ui/service_actions.h"

#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/bells/bell_delegation.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"

namespace veltano {

std::string taker_name(const Json& user) {
  std::string out;
  if (user.is_string()) {
    const std::string& text = user.get_ref<const std::string&>();
    if (is_valid_utf8(text))
      for (unsigned char ch : text) {
        // Control characters would forge lines of veltano.log.
        if (ch < 0x20 || ch == 0x7f) continue;
        out.push_back(static_cast<char>(ch));
      }
    // Cut back to a whole character.
    if (out.size() > 64) {
      out.resize(64);
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
        out.pop_back();
      if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
  }
  return out.empty() ? std::string("?") : out;
}

std::optional<Outcome> service_action(Controller& c, std::string_view op, const Json& request) {
  if (op != "bell_taken") return std::nullopt;
  // A desktop copy rings its own bells: none is ever on offer there.
  const auto id = request.find("id");
  const bool known =
      c.delegation && id != request.end() && id->is_number_unsigned() &&
      c.delegation->take(id->get<std::uint64_t>(), taker_name(request.value("user", Json())));
  if (known) return Outcome{};
  return Outcome::refused(say(c.settings.settings().language, "actions.bell_not_offered"));
}

}  // namespace veltano
