#include "channels_support.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "gki/gki.h"

namespace chtest {

bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TempDir::TempDir() {
  // Ring keys are ftok(dir, channel) + 0..2, and ftok takes the directory's inode: tests that
  // run at the same time get directories whose inodes are 4 apart at least, so that their
  // keys never overlap.
  std::vector<std::string> rejected;
  for (int i = 0; i < 64; i++) {
    char tmpl[] = "/tmp/zivo_ch_XXXXXX";
    char *p = mkdtemp(tmpl);
    if (p == nullptr)
      break;
    struct stat st;
    if (stat(p, &st) == 0 && (st.st_ino & 3) == 0) {
      path_ = std::string(p) + "/";
      break;
    }
    rejected.emplace_back(p);
  }
  // None met the spacing (in practice never: inodes come in sequence): the last one serves,
  // never /tmp itself, which the destructor would empty.
  if (path_.empty() && !rejected.empty()) {
    path_ = rejected.back() + "/";
    rejected.pop_back();
  }
  for (auto &r : rejected)
    rmdir(r.c_str());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void Receiver::Take(BT_HDR *p_msg) {
  Event e{p_msg->event, p_msg->len, p_msg->layer_specific, {}};
  if (with_payload_ && (any_event_ || p_msg->event == 3) && p_msg->len > 0)
    e.data.assign(reinterpret_cast<const char *>(p_msg + 1) + p_msg->offset, p_msg->len);
  GKI_freebuf(p_msg);
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back(std::move(e));
}

std::vector<Event> Receiver::Events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

size_t Receiver::Count() {
  std::lock_guard<std::mutex> g(mu_);
  return events_.size();
}

void Receiver::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  events_.clear();
}

}  // namespace chtest
