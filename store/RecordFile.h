// The record file: rows of comma-separated fields, each row ending in CR LF. Text fields are
// written between double quotes with no escaping (so a text can never hold a quote or a row
// end); whole numbers, the retry log's date-times, empty fields and decimals are written bare.
//
// The reader never runs away on damaged input: every call consumes at least one character or
// reports the end, a row ends at the first CR or LF, and a damaged row is reported with its
// error and skipped, so a caller can go on with the next row. Accepted as written by other
// tools: LF or a lone CR as the row end, a last row without its row end. Empty rows hold
// nothing and cost nothing: they are passed over, neither read nor reported nor kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrin::store {

enum class RecordError {
  None,
  UnterminatedQuote,  // a quoted field not closed before the row end
  TooFewFields,
  TooManyFields,
  RowTooLong,
};

const char* Describe(RecordError error);

// A row longer than this is refused as damaged; the longest real row is under 1 KiB.
inline constexpr std::size_t kMaxRowLength = 64 * 1024;

class RecordReader {
 public:
  explicit RecordReader(std::string_view content) : content_(content) { SkipEmptyRows(); }

  bool AtEnd() const { return pos_ >= content_.size(); }

  // Reads the next row, which must have exactly `fieldCount` fields. On an error the row is
  // skipped and `fields` is empty.
  RecordError ReadRow(std::size_t fieldCount, std::vector<std::string>& fields);

  // The bytes of the row ReadRow read last, damaged or not, with its row end as it stood (empty
  // for a last row without one), so that a row nobody changed can be written back unchanged.
  std::string_view LastRowText() const {
    return content_.substr(rowStart_, rowTextEnd_ - rowStart_);
  }

  // Reads the next single value, crossing row ends as if they were commas (the one-value
  // files are read this way). Returns nothing at the end of the content or on a damaged row,
  // which is skipped.
  std::optional<std::string> ReadValue(RecordError& error);

 private:
  std::size_t RowEnd() const;
  // Moves past the row end at `rowEnd` and any empty rows after it.
  void SkipPastRowEnd(std::size_t rowEnd);
  void SkipEmptyRows();
  // Parses one field starting at pos_ within [pos_, rowEnd); leaves pos_ on the delimiter.
  RecordError ParseField(std::size_t rowEnd, std::string& value);

  std::string_view content_;
  std::size_t pos_ = 0;
  std::size_t rowStart_ = 0;
  std::size_t rowTextEnd_ = 0;  // where the last row's text ends, row end included
};

// Whole-file helpers. A file that cannot be read gives its error code; `rows` then is empty.
struct RecordFileRead {
  std::error_code io;
  std::vector<std::vector<std::string>> rows;  // the rows that parsed
  RecordError firstError = RecordError::None;  // the first damaged row, if any
  std::size_t damagedRows = 0;
};
RecordFileRead ReadRecordFile(const std::string& path, std::size_t fieldCount);

// The last value of a one-value file; `value` stays as it was when the file holds none.
std::error_code ReadLastValue(const std::string& path, std::string& value);

class RecordWriter {
 public:
  // Throws std::invalid_argument for a text holding a double quote, CR or LF, which the format
  // cannot carry; callers sanitise free text before it gets here.
  RecordWriter& Text(std::string_view text);
  RecordWriter& Whole(long long number);
  // "#yyyy-mm-dd hh:mm:ss#"
  RecordWriter& DateTime(std::string_view formatted);
  RecordWriter& Empty();
  RecordWriter& Decimal(std::string_view formatted);
  // A field written as it is, unquoted.
  RecordWriter& Bare(std::string_view text);
  RecordWriter& EndRow();
  // A whole row as it was read (RecordReader::LastRowText), row end included; a row that had no
  // row end gets one when another row follows it.
  RecordWriter& KeptRow(std::string_view text);

  const std::string& Content() const { return content_; }

  // Rewrite mode: the file is replaced atomically through its side file (path + "2").
  std::error_code Rewrite(const std::string& path) const;
  // Append mode: the rows go after the existing ones; a missing file is created.
  std::error_code AppendTo(const std::string& path) const;

 private:
  void Separate();

  std::string content_;
  bool rowOpen_ = false;
  bool rowEndOwed_ = false;  // the last kept row had no row end
};

// The side file of a data file: its path followed by "2".
std::string SideFileOf(const std::string& path);

}  // namespace tavrin::store
