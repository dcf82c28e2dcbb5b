// The classes of failure of a data-file step, and how a POSIX failure maps onto them.
//
//   NotFound     the file or its folder cannot be reached: ENOENT, ENOTDIR, ESTALE, ENOTCONN,
//                EHOSTDOWN, EHOSTUNREACH, ENETDOWN, ENETUNREACH, ECONNABORTED, ECONNRESET,
//                ETIMEDOUT, EIO, ENXIO, ENODEV (a network folder that has gone away shows as
//                several of these)
//   AlreadyOpen  the file is held by another operation: its lock is taken (EBUSY, EAGAIN,
//                ETXTBSY, EDEADLK)
//   Unspecified  every other failure of the file system (EACCES, EROFS, ENOSPC, EFBIG, ...):
//                retried, then the database counts as lost (the file cannot be read or written)
//   ArrayLocked, ModalConflict  the store's own conditions (no errno)
//   Other        a value that does not decrypt or convert, or a damaged row: that step is
//                skipped and the operation goes on (a damaged row is kept as it is)
// A file-system failure is never Other, so a failed read is never skipped over and followed
// by a rewrite of a table that was not read.
#pragma once

#include <system_error>

namespace tavrin::store {

enum class StoreErrorKind { NotFound, AlreadyOpen, ArrayLocked, Unspecified, ModalConflict, Other };

// The error numbers the kinds carry in the retry rules (53, 55, 10, -2147467259, 401, 0).
long StoreErrorNumber(StoreErrorKind kind);
const char* StoreErrorName(StoreErrorKind kind);

// Errors of the store's own making, in their own category.
// TableFull, Failed and NoTableKey are never retried: they only name why a call gave up.
enum class StoreErrc {
  ArrayLocked = 1,
  ModalConflict,
  BadValue,
  DamagedRow,
  TableFull,
  Failed,
  NoTableKey,
};
const std::error_category& StoreCategory();
std::error_code make_error_code(StoreErrc e);

StoreErrorKind Classify(const std::error_code& ec);

}  // namespace tavrin::store

template <>
struct std::is_error_code_enum<tavrin::store::StoreErrc> : std::true_type {};
