// Feeds arbitrary bytes to the record reader: it must end, advance on every call and never
// read out of bounds, and every row written back as it was read must give the content back byte
// for byte. The first byte picks the number of fields per row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/RecordFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t fieldCount = 1 + data[0] % 16;
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

  tavrin::store::RecordReader rows(content);
  tavrin::store::RecordWriter kept;
  std::vector<std::string> fields;
  std::size_t calls = 0;
  while (!rows.AtEnd()) {
    if (++calls > content.size()) std::abort();  // every call consumes at least one byte
    const auto error = rows.ReadRow(fieldCount, fields);
    if (error == tavrin::store::RecordError::None && fields.size() != fieldCount) std::abort();
    kept.KeptRow(rows.LastRowText());
  }
  if (kept.Content() != content) std::abort();

  tavrin::store::RecordReader values(content);
  calls = 0;
  while (!values.AtEnd()) {
    if (++calls > content.size() + 1) std::abort();
    tavrin::store::RecordError error{};
    values.ReadValue(error);
  }
  return 0;
}
