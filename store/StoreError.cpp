/*
 * Gives each failure kind a fixed error number and a name, and puts the store's own errors in an
 * error category of their own. Classify maps any error code onto a kind: codes of the store's
 * category by their StoreErrc value, any other code by its value read as a POSIX errno.
 */
#include "store/StoreError.h"

#include <cerrno>
#include <string>

namespace tavrin::store {

// A value outside the enumerators falls past the switch to 0, the same number Other carries.
long StoreErrorNumber(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::NotFound: return 53;
    case StoreErrorKind::AlreadyOpen: return 55;
    case StoreErrorKind::ArrayLocked: return 10;
    case StoreErrorKind::Unspecified: return -2147467259L;
    case StoreErrorKind::ModalConflict: return 401;
    case StoreErrorKind::Other: return 0;
  }
  return 0;
}

const char* StoreErrorName(StoreErrorKind kind) {
  switch (kind) {
    case StoreErrorKind::NotFound: return "NotFound";
    case StoreErrorKind::AlreadyOpen: return "AlreadyOpen";
    case StoreErrorKind::ArrayLocked: return "ArrayLocked";
    case StoreErrorKind::Unspecified: return "Unspecified";
    case StoreErrorKind::ModalConflict: return "ModalConflict";
    case StoreErrorKind::Other: return "Other";
  }
  return "?";
}

namespace {

// The message for a value that is no StoreErrc enumerator is the generic "store error".
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tavrin-store"; }
  std::string message(int value) const override {
    switch (static_cast<StoreErrc>(value)) {
      case StoreErrc::ArrayLocked: return "a table is locked";
      case StoreErrc::ModalConflict: return "a window cannot be shown while a modal window is open";
      case StoreErrc::BadValue: return "a value does not decrypt or convert";
      case StoreErrc::DamagedRow: return "a row is damaged";
      case StoreErrc::TableFull: return "the table is full";
      case StoreErrc::Failed: return "the operation failed";
      case StoreErrc::NoTableKey: return "the table key in tavrin.conf is damaged";
    }
    return "store error";
  }
};

}  // namespace

const std::error_category& StoreCategory() {
  // A function-local static is built once, on first use, with thread-safe initialisation.
  // Categories compare by address, so Classify's category test holds only because every caller
  // gets this one instance.
  static const Category category;
  return category;
}

std::error_code make_error_code(StoreErrc e) {
  return {static_cast<int>(e), StoreCategory()};
}

StoreErrorKind Classify(const std::error_code& ec) {
  // This test must come first: StoreErrc values are small integers that the errno switch below
  // would otherwise read as errno numbers.
  if (ec.category() == StoreCategory()) {
    switch (static_cast<StoreErrc>(ec.value())) {
      case StoreErrc::ArrayLocked: return StoreErrorKind::ArrayLocked;
      case StoreErrc::ModalConflict: return StoreErrorKind::ModalConflict;
      case StoreErrc::BadValue:
      case StoreErrc::DamagedRow: return StoreErrorKind::Other;
      case StoreErrc::TableFull:
      case StoreErrc::Failed:
      case StoreErrc::NoTableKey: return StoreErrorKind::Unspecified;
    }
    return StoreErrorKind::Other;
  }
  // For example, ETIMEDOUT gives NotFound and EAGAIN gives AlreadyOpen, while EACCES or ENOSPC
  // reach the default and give Unspecified.
  switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EIO:
    case ENXIO:
    case ENODEV: return StoreErrorKind::NotFound;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
    case EDEADLK: return StoreErrorKind::AlreadyOpen;
    default: return StoreErrorKind::Unspecified;
  }
}

}  // namespace tavrin::store
