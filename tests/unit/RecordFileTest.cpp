/*
 * Tests the record format: RecordWriter builds comma-separated rows in memory, RecordReader reads
 * them back row by row or value by value, and the file functions write, append, rewrite and read
 * such rows on disk. The reader reports one RecordError per damaged row, drops that row, and keeps
 * reading. Every read loop runs until AtEnd and caps its call count, so a reader that fails to
 * advance fails the test instead of hanging. On disk, ReadLastValue, AppendTo and Rewrite return
 * false when they worked. The last test forks a child to measure the peak memory of a store call
 * on huge files.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/RecordFile.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TempFolder.h"

namespace tavrin::store {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Text fields come out quoted, even when empty or holding a comma. Whole, DateTime and Decimal
// come out bare, the DateTime string exactly as given with its hash marks. Empty writes nothing
// between two commas, and each EndRow appends CR LF.
TEST(RecordWriter, WritesEveryFieldKind) {
  RecordWriter w;
  w.Whole(-12).Text("4F2A").Text("").Text("a, b").EndRow();
  // Empty leaves the middle field with no characters, which gives the two commas in a row in the
  // expected content.
  w.DateTime("#2026-12-12 21:05:07#").Empty().Decimal("76107.5").EndRow();
  w.DateTime("#2026-12-12 21:05:08#").Whole(1).Decimal("76108.25").EndRow();
  EXPECT_EQ(w.Content(),
            "-12,\"4F2A\",\"\",\"a, b\"\r\n"
            "#2026-12-12 21:05:07#,,76107.5\r\n"
            "#2026-12-12 21:05:08#,1,76108.25\r\n");
}

// The format has no escape for a double quote, a CR or an LF inside Text, so each of these must be
// refused by throwing.
TEST(RecordWriter, RefusesTextTheFormatCannotCarry) {
  for (const char* bad : {"say \"hi\"", "two\r\nrows", "line\nfeed", "cr\r"}) {
    RecordWriter w;
    EXPECT_THROW(w.Text(bad), std::invalid_argument) << bad;
    // A refused Text leaves the writer's content untouched, so no half-written field can reach a
    // file.
    EXPECT_EQ(w.Content(), "");
  }
}

// One reader case: the content, the field count every row must have, the rows that read well in
// order, and one error per damaged row in order.
struct ReadCase {
  const char* name;
  std::string content;
  std::size_t fields;
  Rows rows;
  std::vector<RecordError> errors;
};

TEST(RecordReader, ReadsGoodAndDamagedContent) {
  // A line of 102400 bytes, which the huge line case expects to exceed kMaxRowLength.
  const std::string huge(100 * 1024, 'x');
  // Exactly kMaxRowLength bytes: kMaxRowLength - 2 x characters, a comma and a y, which read as
  // two fields.
  const std::string longest = std::string(kMaxRowLength - 2, 'x') + ",y";
  // The cases show that bare fields lose their leading blanks, text after a closing quote is
  // dropped, CR LF, a lone LF and a lone CR each end a row, and empty rows are skipped. A quote is
  // never carried into the next row: in the last case the row ending in `b` is damaged, and the
  // next row reads `c"` as a bare field.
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
      {"empty rows before, between and after rows",
       "\r\n\n\"a\",\"b\"\r\n\r\n\n\r\"c\",\"d\"\r\n\r\n",
       2,
       {{"a", "b"}, {"c", "d"}},
       {}},
      {"nothing but empty rows", "\r\n\n\r\n", 2, {}, {}},
      {"huge line", huge + "\r\n\"c\",\"d\"\r\n", 2, {{"c", "d"}}, {RecordError::RowTooLong}},
      // The longest row there may be is kept, one byte more is not; the row end is not counted.
      {"a row of exactly the maximum length",
       longest + "\r\n",
       2,
       {{longest.substr(0, kMaxRowLength - 2), "y"}},
       {}},
      {"the longest row last, without its row end",
       "\"a\",\"b\"\r\n" + longest,
       2,
       {{"a", "b"}, {longest.substr(0, kMaxRowLength - 2), "y"}},
       {}},
      {"one byte over the maximum",
       "x" + longest + "\r\n\"c\",\"d\"\r\n",
       2,
       {{"c", "d"}},
       {RecordError::RowTooLong}},
      {"one byte over, last and without its row end",
       "\"a\",\"b\"\n" + longest + "x",
       2,
       {{"a", "b"}},
       {RecordError::RowTooLong}},
      // Fields that end where the row ends.
      {"a bare last field up to the row end",
       "\"a\",b\r\n\"c\",d",
       2,
       {{"a", "b"}, {"c", "d"}},
       {}},
      {"a comma at the row end leaves an empty last field", "\"a\",\r\n", 2, {{"a", ""}}, {}},
      {"a comma at the row end of a one-field row is one too many",
       "\"a\",\r\n",
       1,
       {},
       {RecordError::TooManyFields}},
      {"a quote is never closed on the next row",
       "\"a\",\"b\r\nc\",\"d\"\r\n",
       2,
       {{"c\"", "d"}},
       {RecordError::UnterminatedQuote}},
  };
  // Each case gets a fresh reader, so nothing carries over from one case to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordReader reader(c.content);
    Rows rows;
    std::vector<RecordError> errors;
    std::vector<std::string> fields;
    std::size_t calls = 0;
    while (!reader.AtEnd()) {
      // Each ReadRow must use up at least one row; stopping after 99 calls turns a stuck reader
      // into a failure.
      ASSERT_LT(++calls, 100u) << "the reader does not advance";
      // On success, ReadRow fills fields with exactly c.fields values; otherwise it returns the
      // kind of damage.
      const RecordError error = reader.ReadRow(c.fields, fields);
      if (error == RecordError::None) {
        rows.push_back(fields);
      } else {
        errors.push_back(error);
        // A damaged row must leave fields empty, so no values from an earlier good row survive
        // into the caller's vector.
        EXPECT_TRUE(fields.empty());
      }
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(errors, c.errors);
  }
}

// A row kept as it was read keeps its own row end and nothing of the empty rows after it.
TEST(RecordReader, AKeptRowsTextEndsWithItsOwnRowEnd) {
  // The content has a leading empty row, an unclosed quote ended by CR LF, then two more empty
  // rows, a good row, and two trailing empty rows.
  RecordReader reader("\n\"x\r\n\r\n\n\"c\",\"d\"\n\n");
  std::vector<std::string> fields;
  EXPECT_EQ(reader.ReadRow(2, fields), RecordError::UnterminatedQuote);
  // The kept text starts after the skipped leading empty row and ends with the row's own CR LF.
  // The empty rows that follow are not part of it.
  EXPECT_EQ(reader.LastRowText(), "\"x\r\n");
  EXPECT_EQ(reader.ReadRow(2, fields), RecordError::None);
  EXPECT_EQ(reader.LastRowText(), "\"c\",\"d\"\n");
  // The empty rows after the last good row are used up with it, so AtEnd is true without another
  // call.
  EXPECT_TRUE(reader.AtEnd());
}

// The one-value files (dbp.dll, count.dat) have the same edges.
TEST(RecordReader, ValuesAtTheRowLengthAndRowEndEdges) {
  // A single value fills the whole row length; kMaxRowLength counts the value's bytes, not the row
  // end.
  const std::string longest(kMaxRowLength, 'v');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> values;
    std::vector<RecordError> errors;
  };
  // ReadValue reads one comma-separated value per call. A comma followed by the row end ends the
  // row with no extra value. Two commas inside a row give an empty value, so the input with a
  // double comma yields three values.
  const std::vector<Case> cases = {
      {"the longest value", longest + "\r\n7", {longest, "7"}, {}},
      {"the longest value last, without its row end", "7\r\n" + longest, {"7", longest}, {}},
      {"one byte over", longest + "v\r\n7\r\n", {"7"}, {RecordError::RowTooLong}},
      {"one byte over, last", "7\n" + longest + "v", {"7"}, {RecordError::RowTooLong}},
      {"a quoted value closed at the row end",
       "\"/srv/a/\"\r\n\"/srv/b/\"",
       {"/srv/a/", "/srv/b/"},
       {}},
      {"a comma at the row end ends the row", "\"/srv/a/\",\r\n7", {"/srv/a/", "7"}, {}},
      {"a comma inside a row leaves an empty value", "\"/srv/a/\",,7", {"/srv/a/", "", "7"}, {}},
      {"an unclosed value at the end",
       "\"/srv/a/\"\r\n\"/srv/b/",
       {"/srv/a/"},
       {RecordError::UnterminatedQuote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordReader reader(c.content);
    std::vector<std::string> values;
    std::vector<RecordError> errors;
    // The counter guards a stuck reader, as in the row test above.
    for (std::size_t calls = 0; !reader.AtEnd(); ++calls) {
      ASSERT_LT(calls, 100u) << "the reader does not advance";
      // error is reset on every call because ReadValue only reports through it.
      RecordError error = RecordError::None;
      // A damaged value yields no value but sets error. The next call goes on with the following
      // row.
      if (auto value = reader.ReadValue(error)) values.push_back(*value);
      if (error != RecordError::None) errors.push_back(error);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(RecordReader, WrittenRowsReadBackExactly) {
  RecordWriter w;
  const Rows written = {{"1", "A1B2", "", "with, comma"}, {"-32768", "x", "y y", "'single'"}};
  for (const auto& row : written) {
    // std::stoll turns the first field back into a number for Whole, so a round trip also shows
    // that -32768 is written bare and unchanged.
    w.Whole(std::stoll(row[0]));
    for (std::size_t i = 1; i < row.size(); ++i) w.Text(row[i]);
    w.EndRow();
  }
  // The content ends with CR LF, so the read must not turn that final row end into an extra empty
  // row.
  ASSERT_EQ(w.Content().substr(w.Content().size() - 2), "\r\n");
  RecordReader reader(w.Content());
  Rows read;
  std::vector<std::string> fields;
  while (!reader.AtEnd()) {
    // Every row was written with four fields, so any reader error here means the two sides
    // disagree.
    ASSERT_EQ(reader.ReadRow(4, fields), RecordError::None);
    read.push_back(fields);
  }
  EXPECT_EQ(read, written);  // and no empty row at the end
}

// ReadLastValue returns false whenever the file could be read, even an empty or damaged one. It
// leaves value as the last good value in the file, and it leaves value untouched when there is
// none.
TEST(RecordFileOnDisk, OneValueFilesKeepTheLastValue) {
  tavrin::testing::TempFolder dir;
  std::string value = "start";
  dir.Write("empty.dll", "");
  // An empty file has no value, so the earlier "start" stays.
  EXPECT_FALSE(ReadLastValue(dir.File("empty.dll"), value));
  EXPECT_EQ(value, "start");
  dir.Write("two.dll", "\"/srv/first/\"\r\n\"/srv/second/\"\r\n");
  EXPECT_FALSE(ReadLastValue(dir.File("two.dll"), value));
  EXPECT_EQ(value, "/srv/second/");
  dir.Write("count.dat", "7\r\n12\r\n");
  EXPECT_FALSE(ReadLastValue(dir.File("count.dat"), value));
  EXPECT_EQ(value, "12");
  // The cut-off quoted row is damaged, so the good row before it supplies the value.
  dir.Write("damaged.dll", "\"good\"\r\n\"cut off");
  EXPECT_FALSE(ReadLastValue(dir.File("damaged.dll"), value));
  EXPECT_EQ(value, "good");
  // Only a file that cannot be opened makes ReadLastValue return true.
  EXPECT_TRUE(ReadLastValue(dir.File("missing.dll"), value));
}

// AppendTo adds its content to the file and creates it if it is missing. Rewrite replaces the
// whole file by way of a side file named with a trailing 2. Both return false when they worked.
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
  // A writer with no rows rewrites the file as empty rather than leaving the old content in place.
  ASSERT_FALSE(empty.Rewrite(dir.File("log.txt")));
  EXPECT_EQ(dir.Read("log.txt"), "");

  // A path inside a folder that does not exist makes Rewrite fail, and no file is left there:
  // ReadRecordFile then reports io.
  EXPECT_TRUE(second.Rewrite(dir.File("no-folder/file.dat")));
  const auto read = ReadRecordFile(dir.File("no-folder/file.dat"), 1);
  EXPECT_TRUE(read.io);
}

// `"bad` is an unclosed quote and `"5"` has one field where two are needed. Both rows are counted
// as damage, the first one's error is kept in firstError, and the good rows around them survive in
// order.
TEST(RecordFileOnDisk, ReadRecordFileReportsDamageAndKeepsGoodRows) {
  tavrin::testing::TempFolder dir;
  dir.Write("tl.dat", "\"1\",\"2\"\r\n\"bad\r\n\"3\",\"4\"\r\n\"5\"\r\n");
  const auto read = ReadRecordFile(dir.File("tl.dat"), 2);
  EXPECT_FALSE(read.io);
  EXPECT_EQ(read.rows, (Rows{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(read.firstError, RecordError::UnterminatedQuote);
  EXPECT_EQ(read.damagedRows, 2u);
}

// The peak memory a store call adds in a process of its own, in bytes.
long PeakGrowthOf(const std::function<void()>& call) {
  int report[2];
  // -1 signals a failed measurement, which the caller checks with ASSERT_GE.
  if (::pipe(report) != 0) return -1;
  // The call runs in a child process, so its peak resident size is measured from the child's own
  // before and after readings and the call's memory never stays in the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    call();
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss counts kilobytes on Linux, so multiplying by 1024 gives bytes. If the call's peak
    // stays below the level before it, the growth is 0.
    const long grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
    (void)!::write(report[1], &grown, sizeof grown);
    ::_exit(0);
  }
  // grown stays -1 if nothing arrives from the child.
  long grown = -1;
  (void)!::read(report[0], &grown, sizeof grown);
  ::waitpid(pid, nullptr, 0);
  ::close(report[0]);
  ::close(report[1]);
  return grown;
}

// A file of 50 MB of empty rows, or of millions of damaged rows, costs a store call a small
// multiple of its size in memory (the file is read whole once), not an entry per row.
TEST(RecordFileOnDisk, HugeFilesOfEmptyOrDamagedRowsCostASmallMultipleOfTheirSize) {
  struct Case {
    const char* what;
    std::string content;
  };
  // 50u << 20 gives 52,428,800 bytes of empty rows.
  const std::vector<Case> cases = {{"50 MB of line feeds", std::string(50u << 20, '\n')},
                                   {"1.7 million damaged rows", [] {
                                      std::string rows;
                                      // Each "x\n" is a one-field row, so the file is about 3.4 MB
                                      // of rows that read as damaged.
                                      for (int i = 0; i < 1'700'000; ++i) rows += "x\n";
                                      return rows;
                                    }()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh fixture, and the file is written in the parent before the fork, so
    // only the read is measured.
    testing::StoreFixture f;
    f.dir.Write("ac.dat", c.content);
    const long grown = PeakGrowthOf([&] { (void)f.store.GetAccruedTime(1); });
    ASSERT_GE(grown, 0);
    // The bound is three times the file size plus 16 MiB. For the line feeds that is 157,286,400 +
    // 16,777,216 = 174,063,616 bytes, and for the damaged rows 10,200,000 + 16,777,216 =
    // 26,977,216 bytes.
    EXPECT_LE(grown, 3 * static_cast<long>(c.content.size()) + (16l << 20))
        << "the read of a " << c.content.size() << "-byte file grew the process by " << grown
        << " bytes";
  }
}

}  // namespace
}  // namespace tavrin::store
