#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/RecordFile.h"
#include "tests/support/TempFolder.h"

namespace tavrin::store {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(RecordWriter, WritesEveryFieldKind) {
  RecordWriter w;
  w.Whole(-12).Text("4F2A").Text("").Text("a, b").EndRow();
  w.DateTime("#2026-12-12 21:05:07#").Empty().Decimal("76107.5").EndRow();
  w.DateTime("#2026-12-12 21:05:08#").Whole(1).Decimal("76108.25").EndRow();
  EXPECT_EQ(w.Content(),
            "-12,\"4F2A\",\"\",\"a, b\"\r\n"
            "#2026-12-12 21:05:07#,,76107.5\r\n"
            "#2026-12-12 21:05:08#,1,76108.25\r\n");
}

TEST(RecordWriter, RefusesTextTheFormatCannotCarry) {
  for (const char* bad : {"say \"hi\"", "two\r\nrows", "line\nfeed", "cr\r"}) {
    RecordWriter w;
    EXPECT_THROW(w.Text(bad), std::invalid_argument) << bad;
    EXPECT_EQ(w.Content(), "");
  }
}

struct ReadCase {
  const char* name;
  std::string content;
  std::size_t fields;
  Rows rows;
  std::vector<RecordError> errors;
};

TEST(RecordReader, ReadsGoodAndDamagedContent) {
  const std::string huge(100 * 1024, 'x');
  const std::vector<ReadCase> cases = {
      {"empty file", "", 2, {}, {}},
      {"quoted, whole and empty fields",
       "12,\"a,b\",\"\"\r\n-3,\"c\",\"d\"\r\n",
       3,
       {{"12", "a,b", ""}, {"-3", "c", "d"}},
       {}},
      {"leading blanks skipped on bare fields", "   12,  \"x\"\r\n", 2, {{"12", "x"}}, {}},
      {"text after a closing quote is ignored", "\"a\"junk,\"b\"\r\n", 2, {{"a", "b"}}, {}},
      {"empty bare fields", ",\r\n", 2, {{"", ""}}, {}},
      {"retry-log row",
       "#2026-12-12 21:05:07#,,76107.5\r\n",
       3,
       {{"#2026-12-12 21:05:07#", "", "76107.5"}},
       {}},
      {"missing final row end", "\"a\",\"b\"\r\n\"c\",\"d\"", 2, {{"a", "b"}, {"c", "d"}}, {}},
      {"bare LF and lone CR row ends",
       "\"a\",\"b\"\n\"c\",\"d\"\r\"e\",\"f\"\n",
       2,
       {{"a", "b"}, {"c", "d"}, {"e", "f"}},
       {}},
      {"NUL bytes are characters",
       std::string("\"a\0b\",\"c\"\r\n", 11),
       2,
       {{std::string("a\0b", 3), "c"}},
       {}},
      {"unterminated quote",
       "\"abc\r\n\"c\",\"d\"\r\n",
       2,
       {{"c", "d"}},
       {RecordError::UnterminatedQuote}},
      {"unterminated quote at the end", "\"a\",\"b", 2, {}, {RecordError::UnterminatedQuote}},
      {"too few fields", "\"a\"\r\n\"c\",\"d\"\r\n", 2, {{"c", "d"}}, {RecordError::TooFewFields}},
      {"too many fields",
       "\"a\",\"b\",\"x\"\r\n\"c\",\"d\"\r\n",
       2,
       {{"c", "d"}},
       {RecordError::TooManyFields}},
      {"blank line between rows",
       "\"a\",\"b\"\r\n\r\n\"c\",\"d\"\r\n",
       2,
       {{"a", "b"}, {"c", "d"}},
       {RecordError::TooFewFields}},
      {"huge line", huge + "\r\n\"c\",\"d\"\r\n", 2, {{"c", "d"}}, {RecordError::RowTooLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordReader reader(c.content);
    Rows rows;
    std::vector<RecordError> errors;
    std::vector<std::string> fields;
    std::size_t calls = 0;
    while (!reader.AtEnd()) {
      ASSERT_LT(++calls, 100u) << "the reader does not advance";
      const RecordError error = reader.ReadRow(c.fields, fields);
      if (error == RecordError::None) {
        rows.push_back(fields);
      } else {
        errors.push_back(error);
        EXPECT_TRUE(fields.empty());
      }
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(RecordReader, WrittenRowsReadBackExactly) {
  RecordWriter w;
  const Rows written = {{"1", "A1B2", "", "with, comma"}, {"-32768", "x", "y y", "'single'"}};
  for (const auto& row : written) {
    w.Whole(std::stoll(row[0]));
    for (std::size_t i = 1; i < row.size(); ++i) w.Text(row[i]);
    w.EndRow();
  }
  ASSERT_EQ(w.Content().substr(w.Content().size() - 2), "\r\n");
  RecordReader reader(w.Content());
  Rows read;
  std::vector<std::string> fields;
  while (!reader.AtEnd()) {
    ASSERT_EQ(reader.ReadRow(4, fields), RecordError::None);
    read.push_back(fields);
  }
  EXPECT_EQ(read, written);  // and no empty row at the end
}

TEST(RecordFileOnDisk, OneValueFilesKeepTheLastValue) {
  tavrin::testing::TempFolder dir;
  std::string value = "start";
  dir.Write("empty.dll", "");
  EXPECT_FALSE(ReadLastValue(dir.File("empty.dll"), value));
  EXPECT_EQ(value, "start");
  dir.Write("two.dll", "\"/srv/first/\"\r\n\"/srv/second/\"\r\n");
  EXPECT_FALSE(ReadLastValue(dir.File("two.dll"), value));
  EXPECT_EQ(value, "/srv/second/");
  dir.Write("count.dat", "7\r\n12\r\n");
  EXPECT_FALSE(ReadLastValue(dir.File("count.dat"), value));
  EXPECT_EQ(value, "12");
  dir.Write("damaged.dll", "\"good\"\r\n\"cut off");
  EXPECT_FALSE(ReadLastValue(dir.File("damaged.dll"), value));
  EXPECT_EQ(value, "good");
  EXPECT_TRUE(ReadLastValue(dir.File("missing.dll"), value));
}

TEST(RecordFileOnDisk, RewriteReplacesAtomicallyAndAppendAdds) {
  tavrin::testing::TempFolder dir;
  RecordWriter first;
  first.Text("one").EndRow();
  ASSERT_FALSE(first.AppendTo(dir.File("log.txt")));  // created by the first append
  ASSERT_FALSE(first.AppendTo(dir.File("log.txt")));
  EXPECT_EQ(dir.Read("log.txt"), "\"one\"\r\n\"one\"\r\n");

  RecordWriter second;
  second.Text("two").EndRow();
  ASSERT_FALSE(second.Rewrite(dir.File("log.txt")));
  EXPECT_EQ(dir.Read("log.txt"), "\"two\"\r\n");
  EXPECT_FALSE(dir.Exists("log.txt2"));  // the side file is gone

  RecordWriter empty;
  ASSERT_FALSE(empty.Rewrite(dir.File("log.txt")));
  EXPECT_EQ(dir.Read("log.txt"), "");

  EXPECT_TRUE(second.Rewrite(dir.File("no-folder/file.dat")));
  const auto read = ReadRecordFile(dir.File("no-folder/file.dat"), 1);
  EXPECT_TRUE(read.io);
}

TEST(RecordFileOnDisk, ReadRecordFileReportsDamageAndKeepsGoodRows) {
  tavrin::testing::TempFolder dir;
  dir.Write("tl.dat", "\"1\",\"2\"\r\n\"bad\r\n\"3\",\"4\"\r\n\"5\"\r\n");
  const auto read = ReadRecordFile(dir.File("tl.dat"), 2);
  EXPECT_FALSE(read.io);
  EXPECT_EQ(read.rows, (Rows{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(read.firstError, RecordError::UnterminatedQuote);
  EXPECT_EQ(read.damagedRows, 2u);
}

}  // namespace
}  // namespace tavrin::store
