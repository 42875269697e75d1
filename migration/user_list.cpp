// The users a migration run carries over (user_list.h).
#include "migration/user_list.h"

#include <cerrno>
#include <vector>

namespace {

std::string_view accountOf(std::string_view entry) { return entry.substr(0, entry.find('/')); }

bool accountLess(std::string_view a, std::string_view b) { return accountOf(a) < accountOf(b); }

// Reads the next account and the folders it was found by (a few at most: the spellings
// of one name); false at the end, or when the list cannot be read (reader.failed()).
bool nextAccount(LineReader& reader, std::string& account, std::vector<std::string>& folders) {
  std::string_view entry;
  folders.clear();
  if (!reader.peek(entry)) return false;
  account = std::string(accountOf(entry));
  do {
    folders.emplace_back(entry.substr(account.size() + 1));
    reader.next();
  } while (reader.peek(entry) && accountOf(entry) == account);
  return true;
}

}  // namespace

UserList::UserList(std::size_t stretch) : entries_(accountLess, SpilledList::defaultFolder(), stretch) {}
UserList::UserList(UserList&&) noexcept = default;
UserList& UserList::operator=(UserList&&) noexcept = default;
UserList::~UserList() = default;

bool UserList::add(std::string_view account, std::string_view folder) {
  std::string entry(account);
  entry += '/';
  entry += folder;
  return entries_.add(entry);
}

bool UserList::finish(const std::function<void(const std::string& account, const std::string& folder)>& twin) {
  if (!entries_.finish()) return false;
  users_ = 0;
  // A first walk names the accounts found by two folders, before any user is carried.
  LineReader reader = entries_.reader();
  std::string account;
  std::vector<std::string> folders;
  while (nextAccount(reader, account, folders)) {
    if (folders.size() == 1) {
      ++users_;
      continue;
    }
    for (const std::string& folder : folders) twin(account, folder);
  }
  if (reader.failed()) errno = errno != 0 ? errno : EIO;
  return !reader.failed();
}

UserList::iterator::iterator(const UserList& list)
    : list_(&list), reader_(std::make_shared<LineReader>(list.entries_.reader())) {
  advance();
}

void UserList::iterator::advance() {
  std::string account;
  std::vector<std::string> folders;
  while (nextAccount(*reader_, account, folders))
    if (folders.size() == 1) {
      current_ = account.c_str();
      return;
    }
  if (reader_->failed()) {
    const int error = errno != 0 ? errno : EIO;
    list_->failed_ = true;
    if (list_->unread_) list_->unread_(error);
  }
  reader_.reset();
}
