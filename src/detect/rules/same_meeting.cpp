#include "detect/rules.hpp"

namespace movrel_desktop_lib::detect::rules {

bool same_meeting(const MeetingRef& a, const MeetingRef& b) {
  if (a.id && b.id) return *a.id == *b.id;
  if (!a.title_key || !b.title_key) return true;
  const std::string& ka = *a.title_key;
  const std::string& kb = *b.title_key;
  const std::string& s = ka.size() <= kb.size() ? ka : kb;
  const std::string& l = ka.size() <= kb.size() ? kb : ka;
  if (s.size() == l.size()) return s == l;
  return l.compare(0, s.size(), s) == 0 && l[s.size()] == ' ';
}

}  // namespace movrel_desktop_lib::detect::rules
