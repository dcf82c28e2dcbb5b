/*
 * Reads and writes the comma-separated record format. RecordReader walks a borrowed view of the
 * content with one cursor, pos_; RowEnd finds where the current row stops and ParseField cuts
 * fields out of it one at a time. ReadRow and ReadValue share the same opening steps: skip a
 * leading byte-order mark and empty rows, and refuse over-long rows. Both finish past the row end,
 * so a damaged row is passed over. ReadRecordFile and ReadLastValue drive the reader over a whole
 * file, and RecordWriter builds text in memory for Rewrite or AppendTo.
 */
#include "store/RecordFile.h"

#include <stdexcept>

#include "platform/posix/FileIo.h"

namespace tavrin::store {

const char* Describe(RecordError error) {
  switch (error) {
    case RecordError::None: return "no error";
    case RecordError::UnterminatedQuote: return "a quoted field is not closed";
    case RecordError::TooFewFields: return "a row has too few fields";
    case RecordError::TooManyFields: return "a row has too many fields";
    case RecordError::RowTooLong: return "a row is too long";
  }
  // Reached only for a value outside the listed enumerators, since the switch returns on each of
  // them.
  return "unknown error";
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsRowEndChar(char c) {
  return c == '\r' || c == '\n';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Scans from pos_ to the first CR or LF, or to the content's end for a last row without a row end;
// the result is the row's exclusive end.
std::size_t RecordReader::RowEnd() const {
  std::size_t i = pos_;
  while (i < content_.size() && !IsRowEndChar(content_[i])) ++i;
  return i;
}

void RecordReader::SkipPastRowEnd(std::size_t rowEnd) {
  pos_ = rowEnd;
  // CR and then LF are each taken at most once, so CR LF, a lone LF and a lone CR each end exactly
  // one row; anything further is left to SkipEmptyRows.
  if (pos_ < content_.size() && content_[pos_] == '\r') ++pos_;
  if (pos_ < content_.size() && content_[pos_] == '\n') ++pos_;
  // Taken before empty rows are skipped, so LastRowText holds this row's own end but none of the
  // blank rows after it.
  rowTextEnd_ = pos_;
  SkipEmptyRows();
}

void RecordReader::SkipEmptyRows() {
  while (pos_ < content_.size() && IsRowEndChar(content_[pos_])) ++pos_;
}

RecordError RecordReader::ParseField(std::size_t rowEnd, std::string& value) {
  while (pos_ < rowEnd && IsBlank(content_[pos_])) ++pos_;
  if (pos_ < rowEnd && content_[pos_] == '"') {
    const std::size_t close = content_.find('"', pos_ + 1);
    // find can look past the row, so a closing quote that only appears in a later row still makes
    // this one UnterminatedQuote.
    if (close == std::string_view::npos || close >= rowEnd) return RecordError::UnterminatedQuote;
    // The value is the bytes between the quotes, unescaped: for `  "x" y,z` it is x, and the loop
    // below leaves pos_ on the comma.
    value.assign(content_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    // Anything between the closing quote and the delimiter is not part of the field.
    while (pos_ < rowEnd && content_[pos_] != ',') ++pos_;
    return RecordError::None;
  }
  // Unquoted fields lose the leading blanks skipped above but keep trailing ones: ` a ,b` gives `a
  // `.
  const std::size_t start = pos_;
  while (pos_ < rowEnd && content_[pos_] != ',') ++pos_;
  value.assign(content_.substr(start, pos_ - start));
  return RecordError::None;
}

RecordError RecordReader::ReadRow(std::size_t fieldCount, std::vector<std::string>& fields) {
  fields.clear();
  // Set before the mark and empty rows are skipped, so LastRowText reproduces them along with the
  // row.
  rowStart_ = pos_;
  // At the end there is no row; this is the only error return that leaves the cursor where it was.
  if (AtEnd()) return RecordError::TooFewFields;
  // A byte-order mark that an editor put in front of the file belongs to no field.
  if (pos_ == 0 && content_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  SkipEmptyRows();
  const std::size_t rowEnd = RowEnd();
  // The row is measured before any parsing, and an over-long row is skipped whole without being
  // split into fields.
  if (rowEnd - pos_ > kMaxRowLength) {
    SkipPastRowEnd(rowEnd);
    return RecordError::RowTooLong;
  }
  RecordError error = RecordError::None;
  for (std::size_t k = 0; k < fieldCount; ++k) {
    std::string value;
    error = ParseField(rowEnd, value);
    if (error != RecordError::None) break;
    fields.push_back(std::move(value));
    const bool atComma = pos_ < rowEnd;  // ParseField stops on a comma or the row end
    if (atComma) ++pos_;
    // For fieldCount 2: `a,b` ends after b with no comma and is accepted; `a,b,` leaves a comma
    // after the last field (TooManyFields); `a` reaches the row end after one field
    // (TooFewFields).
    if (k + 1 == fieldCount && atComma) error = RecordError::TooManyFields;
    if (k + 1 < fieldCount && !atComma) error = RecordError::TooFewFields;
    if (error != RecordError::None) break;
  }
  // Runs whatever the outcome, so the next call starts on the next row and a damaged row never
  // stalls the reading.
  SkipPastRowEnd(rowEnd);
  // A damaged row's fields parsed so far are dropped, so callers never see part of a row.
  if (error != RecordError::None) fields.clear();
  return error;
}

std::optional<std::string> RecordReader::ReadValue(RecordError& error) {
  error = RecordError::None;
  if (AtEnd()) return std::nullopt;
  if (pos_ == 0 && content_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
  SkipEmptyRows();
  // Checked again because only a mark or empty rows may remain.
  if (AtEnd()) return std::nullopt;
  const std::size_t rowEnd = RowEnd();
  if (rowEnd - pos_ > kMaxRowLength) {
    SkipPastRowEnd(rowEnd);
    error = RecordError::RowTooLong;
    return std::nullopt;
  }
  std::string value;
  error = ParseField(rowEnd, value);
  if (error != RecordError::None) {
    SkipPastRowEnd(rowEnd);
    return std::nullopt;
  }
  if (pos_ < rowEnd) {
    ++pos_;  // the comma; one at the very row end ends the row: the next value is the next row's
  } else {
    // A value that ends its row moves past the row end, so `1,2` CR LF `3` reads as 1, 2, 3.
    SkipPastRowEnd(rowEnd);
  }
  return value;
}

RecordFileRead ReadRecordFile(const std::string& path, std::size_t fieldCount) {
  RecordFileRead result;
  std::string content;
  result.io = platform::ReadWholeFile(path, content);
  if (result.io) return result;
  RecordReader reader(content);
  std::vector<std::string> fields;
  // ReadRow always moves past the row it looked at, so this loop ends; each damaged row is
  // counted, but only the first error is kept.
  while (!reader.AtEnd()) {
    const RecordError error = reader.ReadRow(fieldCount, fields);
    if (error == RecordError::None) {
      result.rows.push_back(std::move(fields));
      fields = {};
    } else {
      if (result.firstError == RecordError::None) result.firstError = error;
      ++result.damagedRows;
    }
  }
  return result;
}

std::error_code ReadLastValue(const std::string& path, std::string& value) {
  std::string content;
  if (auto ec = platform::ReadWholeFile(path, content)) return ec;
  RecordReader reader(content);
  while (!reader.AtEnd()) {
    RecordError error = RecordError::None;
    // A damaged row yields nothing and leaves value alone, so value ends as the last value that
    // parsed, or as the caller passed it.
    if (auto next = reader.ReadValue(error)) value = std::move(*next);
  }
  return {};
}

void RecordWriter::Separate() {
  // A kept row that lacked its row end gets CR LF before a new field starts; a comma goes only
  // between fields of the open row.
  if (rowEndOwed_) content_.append("\r\n");
  rowEndOwed_ = false;
  if (rowOpen_) content_.push_back(',');
  rowOpen_ = true;
}

RecordWriter& RecordWriter::KeptRow(std::string_view text) {
  if (rowEndOwed_) content_.append("\r\n");
  content_.append(text);
  rowOpen_ = false;
  // Only non-empty text that does not already end in CR or LF owes a row end, and that end is
  // written only when something follows.
  rowEndOwed_ = !text.empty() && text.back() != '\n' && text.back() != '\r';
  return *this;
}

RecordWriter& RecordWriter::Text(std::string_view text) {
  // The check runs before Separate, so a refused text leaves content_ and the row state untouched.
  if (text.find_first_of("\"\r\n") != std::string_view::npos) {
    throw std::invalid_argument("a record text field cannot hold a double quote or a row end");
  }
  Separate();
  content_.push_back('"');
  content_.append(text);
  content_.push_back('"');
  return *this;
}

RecordWriter& RecordWriter::Whole(long long number) {
  Separate();
  content_.append(std::to_string(number));
  return *this;
}

RecordWriter& RecordWriter::DateTime(std::string_view formatted) {
  return Bare(formatted);
}

RecordWriter& RecordWriter::Bare(std::string_view text) {
  Separate();
  content_.append(text);
  return *this;
}

RecordWriter& RecordWriter::Empty() {
  Separate();
  return *this;
}

RecordWriter& RecordWriter::Decimal(std::string_view formatted) {
  return Bare(formatted);
}

RecordWriter& RecordWriter::EndRow() {
  // A kept row still owing its row end, with no field written since, gets it here before this
  // row's own CR LF.
  if (rowEndOwed_ && !rowOpen_) content_.append("\r\n");
  rowEndOwed_ = false;
  content_.append("\r\n");
  rowOpen_ = false;
  return *this;
}

std::error_code RecordWriter::Rewrite(const std::string& path) const {
  return platform::WriteFileAtomically(path, content_, SideFileOf(path));
}

std::error_code RecordWriter::AppendTo(const std::string& path) const {
  return platform::AppendToFile(path, content_);
}

std::string SideFileOf(const std::string& path) {
  return path + "2";
}

}  // namespace tavrin::store
