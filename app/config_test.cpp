// Configuration lines as the reader applies them, and the text utilities.

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/text_utils.h"

namespace {

// Feeds the lines in order into one fresh Config, so a later line acts on what the earlier ones
// left. The overflow keyword is dropped and no line number is passed; tests that need either call
// ApplyConfigLine themselves.
Config Apply(std::initializer_list<std::string> lines) {
  Config cfg;
  std::string overflow;
  for (const std::string& line : lines) ApplyConfigLine(line, cfg, overflow);
  return cfg;
}

TEST(ConfigLine, NetmailIsUpperCasedAndTrimmed) {
  const Config cfg = Apply({"netmail fc:\\fido\\netmail  "});
  ASSERT_EQ(cfg.NetmailAreas.size(), 1u);
  EXPECT_EQ(cfg.NetmailAreas[0], "FC:\\FIDO\\NETMAIL");
}

// The keyword must start in the first column and be followed by a blank or a tab. A line that
// breaks this leaves MOVE at its default of off, so here an ignored line and MOVE NO give the same
// result.
TEST(ConfigLine, KeywordNeedsItsBlank) {
  struct Case {
    const char* line;
    bool move;
  } cases[] = {{"MOVE yes", true}, {"MOVE YES ", true}, {"MOVE=YES", false}, {"MOVE NO", false},
               {"MOVEYES", false}, {" MOVE YES", false}, {"MOVE\tYES", true},
               {"MOVE\t YES\t", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Apply({c.line}).MoveOriginals, c.move);
  }
  // Comments and empty lines must leave an earlier setting alone, not reset it.
  EXPECT_TRUE(Apply({"MOVE YES", "; comment", ""}).MoveOriginals);
  EXPECT_FALSE(Apply({"MOVE YES", "MOVE NO"}).MoveOriginals);  // a later line replaces
}

TEST(ConfigLine, SyncIsOnUnlessNo) {
  EXPECT_TRUE(Apply({}).SyncWrites);
  EXPECT_FALSE(Apply({"sync no"}).SyncWrites);
  EXPECT_FALSE(Apply({"SYNC NO "}).SyncWrites);
  EXPECT_TRUE(Apply({"SYNC YES"}).SyncWrites);
  EXPECT_TRUE(Apply({"SYNC OFF"}).SyncWrites);  // only NO turns the flushes off
  EXPECT_TRUE(Apply({"SYNC NO", "SYNC YES"}).SyncWrites);
}

// The first comma of the rule splits name from destination, so further commas belong to the
// destination. Without a comma the whole text is the name and the destination stays empty. A name
// is cut to 36 characters: the 40 digits below lose their last four.
TEST(ConfigLine, NameRules) {
  struct Case {
    const char* line;
    const char* name;
    const char* destination;
  } cases[] = {
      {"TO Sysop Name , FC:\\MAIL\\SYSOP", "SYSOP NAME", "FC:\\MAIL\\SYSOP"},
      {"TO ,,X", "X", ",X"},
      {"TO Somebody", "SOMEBODY", ""},
      {"TO Robot, kill", "ROBOT", "KILL"},
      {"TO 1234567890123456789012345678901234567890, FX", "123456789012345678901234567890123456", "FX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Config cfg = Apply({c.line});
    ASSERT_EQ(cfg.ToRules.size(), 1u);
    EXPECT_EQ(cfg.ToRules[0].name, c.name);
    EXPECT_EQ(cfg.ToRules[0].destination, c.destination);
  }
  const Config from = Apply({"FROM Ivan, FX"});
  ASSERT_EQ(from.FromRules.size(), 1u);
  EXPECT_EQ(from.FromRules[0].name, "IVAN");
}

// Parts left out of an address become 0, so 450/1 is stored as 0:450/1.0. Rules keep the order of
// their lines within each table.
TEST(ConfigLine, AddressRules) {
  const Config cfg = Apply({"TOADDR 450/1,KILL", "TOADDR 2:5020/1.3, FX", "FROMADDR garbage, FY"});
  ASSERT_EQ(cfg.ToAddrRules.size(), 2u);
  EXPECT_EQ(FormatAddress4D(cfg.ToAddrRules[0].address), "0:450/1.0");
  EXPECT_EQ(cfg.ToAddrRules[0].destination, "KILL");
  EXPECT_EQ(FormatAddress4D(cfg.ToAddrRules[1].address), "2:5020/1.3");
  ASSERT_EQ(cfg.FromAddrRules.size(), 1u);  // a refused address is still stored
  EXPECT_EQ(FormatAddress4D(cfg.FromAddrRules[0].address), "0:0/0.0");
}

TEST(ConfigLine, Priority) {
  Config cfg = Apply({"PRIORITY TO FROM TOADDR FROMADDR NOT_TOUCH SOMETHING"});
  EXPECT_EQ(cfg.RuleOrder[0], "TO");
  EXPECT_EQ(cfg.RuleOrder[4], "NOT_TOUCH");
  // A run of blanks counts as one separator, and slots the line does not fill stay empty. Apply
  // returns a new Config, so nothing of the longer list above can show through.
  cfg = Apply({"PRIORITY TO    FROM"});
  EXPECT_EQ(cfg.RuleOrder[1], "FROM");
  EXPECT_EQ(cfg.RuleOrder[2], "");
  // The word comes out as its first nine characters, NOT_TOUCH.
  cfg = Apply({"PRIORITY NOT_TOUCHED"});
  EXPECT_EQ(cfg.RuleOrder[0], "NOT_TOUCH");
}

TEST(ConfigLine, UserNumberNotTouchAndLongLines) {
  EXPECT_EQ(Apply({"USERNUMBER 12"}).UserNumber, 12);
  EXPECT_EQ(Apply({"USERNUMBER abc"}).UserNumber, 0);
  EXPECT_TRUE(Apply({"USELASTREAD Yes"}).UseLastRead);
  const Config cfg = Apply({"NOT_TOUCH  Areafix "});
  ASSERT_EQ(cfg.NotTouchNames.size(), 1u);
  EXPECT_EQ(cfg.NotTouchNames[0], "AREAFIX");
  // Only the first 255 characters of a line count.
  const Config longLine = Apply({"NETMAIL F" + std::string(300, 'a')});
  // "NETMAIL F" takes 9 of the 255 characters, which leaves room for 246 of the 300 letters.
  EXPECT_EQ(longLine.NetmailAreas[0], "F" + std::string(246, 'A'));
}

TEST(ConfigLine, SharingKeywords) {
  const Config none = Apply({});
  EXPECT_EQ(none.LockWait, 60);
  EXPECT_EQ(none.LockFile, "zorvel.lock");
  EXPECT_TRUE(none.TosserLocks.empty());

  // A negative or unreadable number gives 0, not the default of 60.
  const struct {
    const char* line;
    int32_t wait;
  } waits[] = {{"LOCKWAIT 5", 5}, {"lockwait  0 ", 0}, {"LOCKWAIT -3", 0}, {"LOCKWAIT soon", 0}};
  for (const auto& c : waits) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Apply({c.line}).LockWait, c.wait);
  }
  // Paths as written.
  EXPECT_EQ(Apply({"LOCKFILE /var/lock/Zorvel.lck "}).LockFile, "/var/lock/Zorvel.lck");
  // A keyword with nothing but blanks after it keeps the default name.
  EXPECT_EQ(Apply({"LOCKFILE  "}).LockFile, "zorvel.lock");

  // The word advisory is an option only as the last word after a path; inside a path it is part of
  // it. The line with blanks alone adds no entry, hence four locks from five lines.
  const Config cfg = Apply({"TOSSERLOCK /etc/crashmail/crashmail.prefs.busy", "TOSSERLOCK /var/lock/Hpt.lock advisory",
                            "TOSSERLOCK /srv/my advisory dir/lock", "TOSSERLOCK  ", "TOSSERLOCK ADVISORY"});
  ASSERT_EQ(cfg.TosserLocks.size(), 4u);
  EXPECT_EQ(cfg.TosserLocks[0].path, "/etc/crashmail/crashmail.prefs.busy");
  EXPECT_FALSE(cfg.TosserLocks[0].advisory);
  EXPECT_EQ(cfg.TosserLocks[1].path, "/var/lock/Hpt.lock");
  EXPECT_TRUE(cfg.TosserLocks[1].advisory);
  EXPECT_EQ(cfg.TosserLocks[2].path, "/srv/my advisory dir/lock");
  EXPECT_FALSE(cfg.TosserLocks[2].advisory);
  // A path named ADVISORY is a path.
  EXPECT_EQ(cfg.TosserLocks[3].path, "ADVISORY");
  EXPECT_FALSE(cfg.TosserLocks[3].advisory);
}

// The table holds 100 rules. The hundredth still leaves overflow empty; the next one is dropped
// and its keyword is put there.
TEST(ConfigLine, FullTableTakesNoMoreAndNamesTheKeyword) {
  Config cfg;
  std::string overflow;
  for (int i = 0; i < 100; ++i) {
    ApplyConfigLine("TO N" + std::to_string(i) + ",FX", cfg, overflow);
    EXPECT_EQ(overflow, "");
  }
  ApplyConfigLine("TO LATE,FX", cfg, overflow);
  EXPECT_EQ(overflow, "TO");
  EXPECT_EQ(cfg.ToRules.size(), 100u);
}

// What messages and the log show is the text as written, beside the
// upper-cased values the rules use; each rule knows its line.
TEST(ConfigLine, KeepsTheTextAsWrittenAndTheLineNumbers) {
  Config cfg;
  std::string overflow;
  ApplyConfigLine("netmail  Fnet/Mail ", cfg, overflow, 1);
  ApplyConfigLine("TO Sysop , S/var/spool/Fido/sysop", cfg, overflow, 2);
  ApplyConfigLine("FROMADDR 2:5020/1, J/home/Fido/from1", cfg, overflow, 7);
  ApplyConfigLine("LOGFILE  /var/log/Fido/zorvel.log ", cfg, overflow, 8);
  EXPECT_EQ(cfg.NetmailAreas, std::vector<std::string>{"FNET/MAIL"});
  EXPECT_EQ(cfg.NetmailAreasAsWritten, std::vector<std::string>{"Fnet/Mail"});
  ASSERT_EQ(cfg.ToRules.size(), 1u);
  EXPECT_EQ(cfg.ToRules[0].destination, "S/VAR/SPOOL/FIDO/SYSOP");
  EXPECT_EQ(cfg.ToRules[0].destinationAsWritten, "S/var/spool/Fido/sysop");
  EXPECT_EQ(cfg.ToRules[0].line, 2);
  ASSERT_EQ(cfg.FromAddrRules.size(), 1u);
  EXPECT_EQ(cfg.FromAddrRules[0].destinationAsWritten, "J/home/Fido/from1");
  EXPECT_EQ(cfg.FromAddrRules[0].line, 7);
  // The log's path is a path of this system, used as written.
  EXPECT_EQ(cfg.LogFile, "/var/log/Fido/zorvel.log");
  // Checked before any LOGLEVEL line is applied: naming a log file does not change the level.
  EXPECT_EQ(cfg.LogLevel, DefaultLogLevel);
  ApplyConfigLine("loglevel 3", cfg, overflow, 9);
  EXPECT_EQ(cfg.LogLevel, 3);
}

TEST(TextUtils, Table) {
  // Bytes above ASCII are mapped by range: A0 to AF go down by 20 hex, E0 to EF by 50 hex, and F1
  // by one. The test takes both ends of each range.
  EXPECT_EQ(UpperCase("abc\xA0\xAF\xE0\xEF\xF1z"), "ABC\x80\x8F\x90\x9F\xF0Z");
  EXPECT_EQ(Trim("  a b  "), "a b");
  // Trim removes blanks only, although a tab may follow a keyword; code that must accept tabs
  // cannot rely on it.
  EXPECT_EQ(Trim("\ta "), "\ta");
  EXPECT_EQ(TextAfterChar("a,b,c", 1, ','), "b,c");
  // The number picks which occurrence to cut after; with only two commas in the text, asking for
  // the third gives an empty string.
  EXPECT_EQ(TextAfterChar("a,b,c", 3, ','), "");
  EXPECT_EQ(HexLong(0), "00000000");
  EXPECT_EQ(HexLong(0x1234ABCD), "1234abcd");
  // Negative values print as their 32-bit two's complement, always eight digits.
  EXPECT_EQ(HexLong(-1), "ffffffff");
  EXPECT_EQ(StrToLong(""), 0);
  EXPECT_EQ(StrToLong("100000"), 100000);
  EXPECT_EQ(StrToLong("-5"), -5);
  // One stray character makes the whole text 0; the leading 12 is not kept.
  EXPECT_EQ(StrToLong("12x"), 0);
}

}  // namespace
