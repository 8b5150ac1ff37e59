/*
 * Decides, from times the caller passes in, which refusals are logged, how long a password try
 * waits and which addresses are banned. In RefusalLog, Note prints or counts a refusal and Due
 * settles the counts when their minute is over. In LoginGate, Try reserves a slot for both name
 * and address before the outcome is known, and Succeeded or Failed corrects the record afterwards.
 * BanList swaps its whole list when the file's stamp changes. No locks are taken here, so calls on
 * one object must not overlap.
 */
#include "server/floods.h"

#include <algorithm>

namespace quenderby::server {

namespace {

constexpr int64_t kMinuteMs = 60000;
// A bound on what the gate remembers: past it, the quiet keys go first, and
// when all are busy the oldest.
constexpr size_t kMaxKeys = 20000;

}  // namespace

std::string RefusalLog::Note(const std::string& key, const std::string& line, int64_t now_ms) {
  auto it = entries_.find(key);
  // The minute is half open: a line logged at 1000 holds back refusals up to 60999, and one at
  // 61000 is logged again.
  if (it != entries_.end() && now_ms - it->second.logged_ms < kMinuteMs) {
    ++it->second.held;
    return "";
  }
  std::string text = line;
  // The minute is over but Due has not reported the held count yet. It goes out with this line,
  // and the fresh entry starts at 0, so Due does not report it twice.
  if (it != entries_.end() && it->second.held > 0) {
    text += " (" + std::to_string(it->second.held) + " more before this)";
  }
  if (entries_.size() >= kMaxKeys && it == entries_.end()) {
    // Many addresses at once: the quiet entries make room.
    for (auto e = entries_.begin(); e != entries_.end();) {
      e = e->second.held == 0 && now_ms - e->second.logged_ms >= kMinuteMs ? entries_.erase(e) : std::next(e);
    }
    if (entries_.size() >= kMaxKeys) return text;
  }
  entries_[key] = Entry{line, now_ms, 0};
  return text;
}

std::vector<std::string> RefusalLog::Due(int64_t now_ms) {
  std::vector<std::string> lines;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (now_ms - e.logged_ms < kMinuteMs) {
      ++it;
      continue;
    }
    if (e.held == 0) {
      it = entries_.erase(it);
      continue;
    }
    lines.push_back(e.line + " (" + std::to_string(e.held) + " more in the last minute)");
    // The count's line opens a new minute for the key. A later call erases the entry once a minute
    // has passed with nothing held.
    e.held = 0;
    e.logged_ms = now_ms;
    ++it;
  }
  return lines;
}

int64_t RefusalLog::NextDueMs() const {
  int64_t next = -1;
  for (const auto& [key, e] : entries_) {
    if (e.held == 0) continue;
    const int64_t at = e.logged_ms + kMinuteMs;
    if (next < 0 || at < next) next = at;
  }
  return next;
}

int64_t LoginGate::GapAfter(int tries) const {
  if (tries < pace_.free_tries) return 0;
  int64_t gap = pace_.first_gap_ms;
  // With the defaults, tries 3, 4 and 5 give 2000, 4000 and 8000, and try 8 gives 64000, cut to
  // 60000 below. Stopping at the ceiling also keeps a large count from overflowing the doubling.
  for (int n = pace_.free_tries; n < tries && gap < pace_.max_gap_ms; ++n) gap *= 2;
  return std::min(gap, pace_.max_gap_ms);
}

void LoginGate::Forget(int64_t now_ms) {
  // Once a minute, or when the maps are full.
  const bool full = names_.size() + addresses_.size() + sources_.size() >= kMaxKeys;
  if (!full && now_ms - forgot_ms_ < kMinuteMs) return;
  forgot_ms_ = now_ms;
  const auto quiet = [&](const Key& k) {
    // A key whose reserved slot is still ahead must stay, or its next try would skip the wait.
    return now_ms - k.last_ms >= pace_.forget_ms && k.next_ms <= now_ms;
  };
  for (auto* keys : {&names_, &addresses_}) {
    std::erase_if(*keys, [&](const auto& item) { return quiet(item.second); });
  }
  std::erase_if(sources_, [&](const auto& item) {
    return now_ms - item.second.last_ms >= pace_.forget_ms && item.second.banned_until_ms <= now_ms;
  });
  if (names_.size() + addresses_.size() + sources_.size() >= kMaxKeys) {
    // Still full: the least recent half of the names goes (a flood of names
    // must not grow the server); addresses keep their pace.
    std::vector<std::pair<int64_t, std::string>> ages;
    for (const auto& [name, k] : names_) ages.emplace_back(k.last_ms, name);
    std::sort(ages.begin(), ages.end());
    for (size_t i = 0; i < ages.size() / 2; ++i) names_.erase(ages[i].second);
  }
}

int64_t LoginGate::Try(const std::string& name, const std::string& address, int64_t now_ms) {
  Forget(now_ms);
  if (Banned(address, now_ms)) return -1;
  Key& by_name = names_[name];
  Key& by_address = addresses_[address];
  for (Key* k : {&by_name, &by_address}) {
    // Forget may have last run up to a minute ago, so a stale key can still be here and is reset
    // on the spot.
    if (now_ms - k->last_ms >= pace_.forget_ms && k->next_ms <= now_ms) *k = Key{};
  }
  // The later of the two slots counts, and both keys move on from it. Four tries of one name at
  // time 0 start at 0, 0, 0 and 2000.
  const int64_t start = std::max({now_ms, by_name.next_ms, by_address.next_ms});
  for (Key* k : {&by_name, &by_address}) {
    ++k->tries;
    k->next_ms = start + GapAfter(k->tries);
    k->last_ms = start;
  }
  return start - now_ms;
}

bool LoginGate::Failed(const std::string& address, int64_t now_ms) {
  Source& source = sources_[address];
  if (now_ms - source.last_ms >= pace_.forget_ms) source.failures = 0;
  source.last_ms = now_ms;
  if (++source.failures < pace_.ban_after) return false;
  // The count restarts with the ban, so after it ends it takes ban_after new failures to ban
  // again.
  source.failures = 0;
  source.banned_until_ms = now_ms + pace_.ban_ms;
  return true;
}

void LoginGate::Succeeded(const std::string& name, const std::string& address) {
  // The name's pace starts afresh: its owner is in. The address keeps its
  // slots, but this try is no failure.
  names_.erase(name);
  auto it = addresses_.find(address);
  // Try counted this one in advance, so it is taken back, while next_ms stays. The key may be
  // missing or reset by now, hence both checks.
  if (it != addresses_.end() && it->second.tries > 0) --it->second.tries;
}

bool LoginGate::Banned(const std::string& address, int64_t now_ms) const {
  auto it = sources_.find(address);
  return it != sources_.end() && it->second.banned_until_ms > now_ms;
}

AddressList ParseAddressFile(std::string_view text, std::vector<std::string>& problems) {
  AddressList list;
  int number = 0;
  for (std::string_view line; NextFileLine(text, line);) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    const std::optional<AddressRange> range = ParseAddressRange(line);
    if (range) {
      list.Add(*range);
    } else if (problems.size() < 10) {
      problems.push_back("line " + std::to_string(number) + " is no address or range");
    }
  }
  return list;
}

std::vector<std::string> BanList::Refresh() {
  std::vector<std::string> log;
  const FileStamp now = StampOf(path_);
  if (looked_ && now == stamp_) return log;
  looked_ = true;
  // Stamped before the read: a file that changes in between differs at the next call and is read
  // again, while a refused file is not reported again until its stamp changes.
  stamp_ = now;
  if (now.size < 0) {
    if (!list_.Empty()) log.push_back("ban list " + path_ + " is gone: nobody banned by it");
    list_ = AddressList{};
    return log;
  }
  std::string text, why;
  if (!ReadCheckedFile(path_, false, text, why)) {
    log.push_back("ban list not read (the one read before stands): " + why);
    return log;
  }
  std::vector<std::string> problems;
  list_ = ParseAddressFile(text, problems);
  log.push_back("ban list " + path_ + " read: " + std::to_string(list_.Size()) + " address(es) or range(s)");
  for (const std::string& p : problems) log.push_back("ban list " + path_ + ": " + p + ", skipped");
  return log;
}

}  // namespace quenderby::server
