/* Events an application-layer module reported to its callback, kept in order so that a test
 * takes them by kind. */
#ifndef ZIVO_TESTS_SUPPORT_EVENT_LOG_H
#define ZIVO_TESTS_SUPPORT_EVENT_LOG_H

#include <optional>
#include <vector>

namespace zivo::test {

template <typename Evt, typename Data>
class EventLog {
 public:
  void Record(Evt event, const Data *p_data) {
    Entry e{event, {}};
    if (p_data)
      e.data = *p_data;
    entries_.push_back(e);
  }
  /* The first event of this kind not yet taken. */
  std::optional<Data> Take(Evt event) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->event == event) {
        Data d = it->data;
        entries_.erase(it);
        return d;
      }
    }
    return std::nullopt;
  }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    Evt event;
    Data data;
  };
  std::vector<Entry> entries_;
};

}  // namespace zivo::test

#endif  // ZIVO_TESTS_SUPPORT_EVENT_LOG_H
