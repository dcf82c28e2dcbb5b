/*
 * Keeps the service's granted logins. Issue draws 32 random bytes, hands them to the caller as 64
 * hex digits, and stores only their libsodium generic hash with the caller and user, password
 * cleared. Each change rewrites the whole list to the record file, and Load reads it back. Find,
 * End and FirstEvent hash a presented ticket to find its entry; Find also requires the same uid
 * and session. EndSession drops every login of one session.
 */
#include "service/Tickets.h"

#include <sodium.h>

#include <algorithm>

#include "platform/posix/FileIo.h"
#include "store/RecordFile.h"

namespace tavrin::service {

namespace {

constexpr std::size_t kTicketBytes = 32;
constexpr std::size_t kTicketFields = 6;  // hash, uid, session, number, name, level

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t k = 0; k < size; ++k) {
    // High nibble first, in lowercase: byte 0x3f gives "3f".
    hex.push_back(kDigits[bytes[k] >> 4]);
    hex.push_back(kDigits[bytes[k] & 15]);
  }
  return hex;
}

std::string HexText(const std::string& text) {
  return Hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Only lowercase digits are accepted, as Hex writes them; an odd length or any other character
// gives nullopt, and Load then skips the row.
std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t k = 0; k < hex.size(); k += 2) {
    unsigned value = 0;
    for (char c : {hex[k], hex[k + 1]}) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// Unkeyed, so one ticket always gives one hash; Find, End and FirstEvent rely on that to match
// stored entries.
std::string HashOf(const std::string& ticket) {
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(ticket.data()),
                     ticket.size(), nullptr, 0);
  return Hex(hash, sizeof hash);
}

}  // namespace

std::error_code Tickets::Load() {
  entries_.clear();
  if (path_.empty()) return {};
  const auto read = store::ReadRecordFile(path_, kTicketFields);
  // A missing file means no tickets; any other read error is returned with the list left empty.
  if (read.io) return read.io.value() == ENOENT ? std::error_code{} : read.io;
  for (const auto& row : read.rows) {
    Entry entry;
    entry.hash = row[0];
    const auto session = FromHex(row[2]);
    const auto name = FromHex(row[4]);
    const auto uid = store::ParseWhole(row[1]);
    const auto number = store::ParseInt16(row[3]);
    // The hash must be exactly 2 * crypto_generichash_BYTES characters, and the uid must be
    // non-negative so the cast to uint32 keeps it.
    if (entry.hash.size() != crypto_generichash_BYTES * 2 || !session || !name || !uid ||
        *uid < 0 || !number) {
      continue;
    }
    entry.grant.caller = {static_cast<std::uint32_t>(*uid), *session};
    entry.grant.user = {*number, *name, "", row[5]};
    entries_.push_back(std::move(entry));
  }
  return {};
}

std::error_code Tickets::Save() const {
  if (path_.empty()) return {};
  store::RecordWriter writer;
  for (const auto& entry : entries_) {
    const auto& g = entry.grant;
    writer.Text(entry.hash)
        .Whole(g.caller.uid)
        .Text(HexText(g.caller.session))
        .Whole(g.user.UserNumber)
        .Text(HexText(g.user.Username))
        .Text(g.user.AccessLevel == "Admin" ? "Admin" : "User")
        .EndRow();
  }
  return writer.Rewrite(path_);
}

std::string Tickets::Issue(const Caller& caller, const store::UserRecord& user) {
  unsigned char bytes[kTicketBytes];
  randombytes_buf(bytes, sizeof bytes);
  const std::string ticket = Hex(bytes, sizeof bytes);
  // The guarded session's lock screen keeps its logins apart from the account's other programs:
  // logins from a terminal never push out the one a parent made at the lock.
  const auto same = [&](const Entry& entry) {
    // Caller's == compares only uid and session; guarded is compared as well, so lock-screen
    // logins are counted apart.
    return entry.grant.caller == caller && entry.grant.caller.guarded == caller.guarded;
  };
  std::size_t mine = 0;
  for (const auto& entry : entries_) mine += same(entry) ? 1 : 0;
  // Drops this caller's oldest entries until fewer than kPerCaller remain. With 8 held, the oldest
  // goes, and the new one makes 8 again.
  for (auto it = entries_.begin(); it != entries_.end() && mine >= kPerCaller;) {
    if (same(*it)) {
      it = entries_.erase(it);
      --mine;
    } else {
      ++it;
    }
  }
  // The front entry is the oldest overall.
  if (entries_.size() >= kMost) entries_.erase(entries_.begin());
  store::UserRecord kept = user;
  kept.Password.clear();
  entries_.push_back({HashOf(ticket), Grant{caller, kept}, 0});
  // Save returns an error code; on failure the new entry is taken back out and an empty ticket is
  // returned.
  if (Save()) {
    entries_.pop_back();
    return {};
  }
  return ticket;
}

std::optional<Grant> Tickets::Find(const std::string& ticket, const Caller& caller) const {
  // A ticket of the wrong length matches nothing, and it is never hashed.
  if (ticket.size() != kTicketBytes * 2) return std::nullopt;
  const std::string hash = HashOf(ticket);
  for (const auto& entry : entries_) {
    if (entry.hash == hash && entry.grant.caller == caller) return entry.grant;
  }
  return std::nullopt;
}

void Tickets::End(const std::string& ticket) {
  const std::string hash = HashOf(ticket);
  const auto before = entries_.size();
  // The file is rewritten only when something was removed; a write error is ignored.
  std::erase_if(entries_, [&](const Entry& entry) { return entry.hash == hash; });
  if (entries_.size() != before) (void)Save();
}

bool Tickets::FirstEvent(const std::string& ticket, unsigned event) {
  const std::string hash = HashOf(ticket);
  for (auto& entry : entries_) {
    if (entry.hash != hash) continue;
    // True only when the bit was not yet set; an unknown ticket gives false.
    const bool first = (entry.events & event) == 0;
    entry.events |= event;
    return first;
  }
  return false;
}

void Tickets::EndSession(const std::string& session) {
  const auto before = entries_.size();
  // Every login bound to that session ends, whatever its uid.
  std::erase_if(entries_,
                [&](const Entry& entry) { return entry.grant.caller.session == session; });
  if (entries_.size() != before) (void)Save();
}

}  // namespace tavrin::service
