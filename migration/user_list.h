// The users a migration run carries over, in the order of their accounts' names, kept on
// disk (spilled_list.h): the run holds one of them at a time however many there are.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/kvt_string.h"
#include "migration/spilled_list.h"

class UserList {
 public:
  // stretch: as SpilledList's (tests make it small).
  explicit UserList(std::size_t stretch = 0);
  UserList(UserList&&) noexcept;
  UserList& operator=(UserList&&) noexcept;
  ~UserList();

  // Adds an account and the old tree's folder it was found by (neither holds "/").
  [[nodiscard]] bool add(std::string_view account, std::string_view folder);
  // Ends the adding. An account found by two folders or more is no user of the run:
  // each is called with those folders, in their order of adding, by the accounts' order.
  // False (errno set) when the list could not be kept or read.
  [[nodiscard]] bool finish(const std::function<void(const std::string& account, const std::string& folder)>& twin);
  // The users (accounts found by one folder), in order.
  std::size_t size() const { return users_; }
  // True once a walk over the list could not read it: the run's list was not whole.
  // unread is called then, with the cause.
  bool failed() const { return failed_; }
  void whenUnread(std::function<void(int error)> unread) { unread_ = std::move(unread); }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = KVTString;
    using difference_type = std::ptrdiff_t;
    using pointer = const KVTString*;
    using reference = const KVTString&;

    iterator() = default;
    explicit iterator(const UserList& list);
    const KVTString& operator*() const { return current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    // Only the end is compared with.
    bool operator==(const iterator& other) const { return reader_ == nullptr && other.reader_ == nullptr; }

   private:
    void advance();
    const UserList* list_ = nullptr;
    std::shared_ptr<LineReader> reader_;
    KVTString current_;
  };
  // A walk from the first user (one walk at a time).
  iterator begin() const { return iterator(*this); }
  iterator end() const { return iterator(); }

 private:
  // The accounts, each with its folder ("<account>/<folder>"), in the accounts' order.
  SpilledList entries_;
  std::size_t users_ = 0;
  mutable bool failed_ = false;
  std::function<void(int error)> unread_;
};
