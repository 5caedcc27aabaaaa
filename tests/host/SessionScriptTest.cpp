// The reference host's session language and command line.
#include <gtest/gtest.h>

#include <cmath>

#include "Options.h"
#include "SessionScript.h"

namespace {

// Parses a script that is expected to be good, under the file name s.txt. EXPECT_TRUE does not
// stop the test: a refusal is reported with the parser's own message and the function still
// returns, so callers must check the size before they index the result.
std::vector<SessionCommand> Parse(const std::string& text) {
  std::vector<SessionCommand> commands;
  std::string error;
  EXPECT_TRUE(ParseSession(text, "s.txt", &commands, &error)) << error;
  return commands;
}

// Runs each script through Parse and compares the commands one by one with three parallel lists. A
// new row needs the same number of entries in kinds, lines and numbers, because the loops index
// all three by the same position.
TEST(SessionScript, GoodFilesGiveCommandsWithTheirLinesAndArguments) {
  struct Case {
    const char* text;
    std::vector<CommandKind> kinds;
    std::vector<int> lines;
    // One inner list per command, holding just the arguments that were written. An omitted
    // optional argument stays absent and is not filled with a default, so "idle" gives an empty
    // list and "idle 8" gives {8}.
    std::vector<std::vector<double>> numbers;
  };
  // The row with "idle 9001 0.4" sits exactly on the time limit: 9001 calls have 9000 gaps, and
  // 9000 * 0.4 is 3600 seconds, which is still accepted. An interval of 0 lets the count reach its
  // own maximum of 100000.
  const Case cases[] = {
      {"", {}, {}, {}},
      {"# only a comment\n\n   \n", {}, {}, {}},
      {"open\nclose", {CommandKind::kOpen, CommandKind::kClose}, {1, 2}, {{}, {}}},
      {"\n# set-up\n  INIT 4   # upper case and a comment\r\n", {CommandKind::kInit}, {3}, {{4}}},
      {"idle\nidle 8\nidle 8 0.25", {CommandKind::kIdle, CommandKind::kIdle, CommandKind::kIdle}, {1, 2, 3},
       {{}, {8}, {8, 0.25}}},
      {"slew 1.25 -0.5\nsync -6.25 +15e-1", {CommandKind::kSlew, CommandKind::kSync}, {1, 2}, {{1.25, -0.5}, {-6.25, 1.5}}},
      {"\xEF\xBB\xBFmenu\r\nopen\t# a BOM and CRLF", {CommandKind::kMenu, CommandKind::kOpen}, {1, 2}, {{}, {}}},
      {"idle 9001 0.4\nidle 100000 0", {CommandKind::kIdle, CommandKind::kIdle}, {1, 2}, {{9001, 0.4}, {100000, 0}}},
      {"menu\nmenu -3\nop 31\nop 255", {CommandKind::kMenu, CommandKind::kMenu, CommandKind::kOp, CommandKind::kOp},
       {1, 2, 3, 4}, {{}, {-3}, {31}, {255}}},
      {"time\ntime 2451545.5\nlocation\nlocation 0.9 -0.1\nwait 0", {CommandKind::kTime, CommandKind::kTime,
       CommandKind::kLocation, CommandKind::kLocation, CommandKind::kWait}, {1, 2, 3, 4, 5},
       {{}, {2451545.5}, {}, {0.9, -0.1}, {0}}},
      {"popup m42\npick 20000\npick 1", {CommandKind::kPopup, CommandKind::kPick, CommandKind::kPick}, {1, 2, 3},
       {{}, {20000}, {1}}},
  };
  for (const Case& c : cases) {
    // Adds the script to any failure message in this pass, since the assertions alone would not
    // tell which row failed.
    SCOPED_TRACE(c.text);
    const std::vector<SessionCommand> commands = Parse(c.text);
    // Fatal on purpose: with a different number of commands the loop below would read past the end
    // of the expected lists. It leaves the whole test, so later rows are not run either.
    ASSERT_EQ(commands.size(), c.kinds.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(commands[i].kind, c.kinds[i]) << i;
      EXPECT_EQ(commands[i].line, c.lines[i]) << i;
      ASSERT_EQ(commands[i].numbers.size(), c.numbers[i].size()) << i;
      for (size_t k = 0; k < c.numbers[i].size(); ++k) {
        if (std::isnan(c.numbers[i][k])) {
          EXPECT_TRUE(std::isnan(commands[i].numbers[k]));
        } else {
          // Exact comparison of doubles works here because both sides come from decimal text that
          // must round to the same value, for example "+15e-1" to 1.5. A parser that built numbers
          // with accumulated rounding error could fail it.
          EXPECT_EQ(commands[i].numbers[k], c.numbers[i][k]);
        }
      }
    }
  }
}

// The object is matched without regard to case and stored in the catalogue's spelling, so code
// that uses the command does not have to normalise it again.
TEST(SessionScript, PopupNamesTheObjectAsTheCatalogueSpellsIt) {
  const std::vector<SessionCommand> commands = Parse("popup   sIRIUS  \n");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].object, "Sirius");
  // The text keeps the line as typed, with its case and inner spaces, and loses just the trailing
  // blanks and the line end.
  EXPECT_EQ(commands[0].text, "popup   sIRIUS");
}

// Checks that the built-in script is accepted by the same parser as a user's file, then compares
// the order of its command kinds. Arguments are not compared, so changing a number in the script
// passes as long as it stays in range.
TEST(SessionScript, TheDefaultSessionParsesAndShowsEveryBehaviour) {
  const std::vector<SessionCommand> commands = Parse(DefaultSessionText());
  std::vector<CommandKind> kinds;
  for (const SessionCommand& command : commands) kinds.push_back(command.kind);
  // The complete sequence, so adding, removing or moving a command in the default script means
  // changing this list as well. The three picks must come after the popup, or the parser would
  // refuse them.
  const std::vector<CommandKind> expected = {
      CommandKind::kMenu, CommandKind::kOpen, CommandKind::kTrack, CommandKind::kIdle, CommandKind::kIndicator,
      CommandKind::kPopup, CommandKind::kPick, CommandKind::kPick, CommandKind::kPick, CommandKind::kSlew,
      CommandKind::kSync, CommandKind::kTime, CommandKind::kLocation, CommandKind::kConfigure, CommandKind::kClose,
      CommandKind::kMenu};
  EXPECT_EQ(kinds, expected);
}

// Messages are compared as whole strings, so a change to a command's usage line, a range or the
// list of commands has to be repeated in every row that quotes it.
TEST(SessionScript, EachErrorNamesFileLineAndWhatWasExpected) {
  struct Case {
    // A std::string and not a char pointer, because a script may contain a zero byte. The row
    // built with length 15 holds 14 visible and newline bytes plus that zero, which a plain
    // literal would lose.
    std::string text;
    const char* message;  // the whole message
  };
  // The idle limit counts gaps, not calls: 100000 calls 60 seconds apart take 99999 * 60 = 5999940
  // seconds. The 9002 row reports 3600 although exactly 3600 is allowed, because the message
  // rounds a total slightly above it. Columns count from 1 within the line: in "popup Caf" plus
  // one bad byte, that byte is column 10. A carriage return is refused at column 5 of
  // "open\rclose", but accepted before a newline.
  const Case cases[] = {
      {"open\n\nslwe 1 2\n", "s.txt:3: unknown command 'slwe' (expected one of: init, menu, open, close, track, idle, "
                             "indicator, popup, find, pick, slew, sync, time, location, date, site, configure, op, wait, reload)"},
      {"init", "s.txt:1: init: VERSION is missing (usage: init VERSION)"},
      {"init four", "s.txt:1: init: VERSION must be a whole number, not 'four' (usage: init VERSION)"},
      {"init 99999999999", "s.txt:1: init: VERSION must be a whole number, not '99999999999' (usage: init VERSION)"},
      {"open\nidle 0", "s.txt:2: idle: COUNT must be a whole number from 1 to 100000, not '0' (usage: idle [COUNT] "
                       "[INTERVAL])"},
      {"idle 3 -1", "s.txt:1: idle: INTERVAL must be a number from 0 to 60, not '-1' (usage: idle [COUNT] [INTERVAL])"},
      {"idle 2.5", "s.txt:1: idle: COUNT must be a whole number from 1 to 100000, not '2.5' (usage: idle [COUNT] "
                   "[INTERVAL])"},
      {"slew 1.25", "s.txt:1: slew: DEC is missing (usage: slew RA DEC)"},
      {"sync 1 0.5 3", "s.txt:1: sync: unexpected '3' (usage: sync RA DEC)"},
      {"slew 1,25 0", "s.txt:1: slew: RA must be a number from -6.28319 to 6.28319, not '1,25' (usage: slew RA DEC)"},
      // One rule for numbers: finite decimals only, whatever the command.
      {"slew nan 0", "s.txt:1: slew: RA must be a number from -6.28319 to 6.28319, not 'nan' (usage: slew RA DEC)"},
      {"sync 0 -inf", "s.txt:1: sync: DEC must be a number from -1.5708 to 1.5708, not '-inf' (usage: sync RA DEC)"},
      {"time 1e400", "s.txt:1: time: JD must be a number from 0 to 1e+07, not '1e400' (usage: time [JD])"},
      {"wait 0x1p-2", "s.txt:1: wait: SECONDS must be a number from 0 to 3600, not '0x1p-2' (usage: wait SECONDS)"},
      {"op 0x1F", "s.txt:1: op: CODE must be a whole number from 0 to 255, not '0x1F' (usage: op CODE)"},
      {"idle 100000 60", "s.txt:1: idle: COUNT calls INTERVAL seconds apart must end within 3600 seconds, not 5999940 "
                         "(usage: idle [COUNT] [INTERVAL])"},
      {"idle 9002", "s.txt:1: idle: COUNT calls INTERVAL seconds apart must end within 3600 seconds, not 3600 "
                    "(usage: idle [COUNT] [INTERVAL])"},
      // Bytes that are not text, by line and column; long words cut short.
      {std::string("open\nmenu 8204\0", 15), "s.txt:2:10: a control character (0x00) (a session file is UTF-8 text)"},
      {"open\x1b[2J", "s.txt:1:5: a control character (0x1B) (a session file is UTF-8 text)"},
      {"popup Caf\xE9", "s.txt:1:10: a byte that is not UTF-8 (0xE9) (a session file is UTF-8 text)"},
      {"\xFF\xFEo\0p\0", "s.txt:1:1: a byte that is not UTF-8 (0xFF) (a session file is UTF-8 text)"},
      {"open\rclose", "s.txt:1:5: a control character (0x0D) (a session file is UTF-8 text)"},
      {"open\x7F", "s.txt:1:5: a control character (0x7F) (a session file is UTF-8 text)"},
      {"popup \xF5\x80\x80\x80", "s.txt:1:7: a byte that is not UTF-8 (0xF5) (a session file is UTF-8 text)"},
      {"init +", "s.txt:1: init: VERSION must be a whole number, not '+' (usage: init VERSION)"},
      {"slew +. 0", "s.txt:1: slew: RA must be a number from -6.28319 to 6.28319, not '+.' (usage: slew RA DEC)"},
      {"slew 0 2", "s.txt:1: slew: DEC must be a number from -1.5708 to 1.5708, not '2' (usage: slew RA DEC)"},
      {"slew 1234567890123456789012345678901234567890 0",  // 40 characters: quoted whole
       "s.txt:1: slew: RA must be a number from -6.28319 to 6.28319, not '1234567890123456789012345678901234567890' "
       "(usage: slew RA DEC)"},
      {"opennnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
       "s.txt:1: unknown command 'opennnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\u2026' (expected one of: init, menu, open, "
       "close, track, idle, indicator, popup, find, pick, slew, sync, time, location, date, site, configure, op, wait, reload)"},
      {"open extra", "s.txt:1: open: unexpected 'extra' (usage: open)"},
      {"op 256", "s.txt:1: op: CODE must be a whole number from 0 to 255, not '256' (usage: op CODE)"},
      {"location 2 0", "s.txt:1: location: LATITUDE must be a number from -1.5708 to 1.5708, not '2' (usage: "
                       "location [LATITUDE] [LONGITUDE])"},
      {"popup Andromeda", "s.txt:1: popup: OBJECT must be a catalogue object (Sun, Mercury, Venus, Earth, Moon, Mars, "
                          "Jupiter, Saturn, Uranus, Neptune, M42, Sirius, Betelgeuse, Rigel, Vega, Polaris, or a star by "
                          "name, designation or HR number), not 'Andromeda' (usage: popup OBJECT)"},
      {"popup", "s.txt:1: popup: OBJECT must be a catalogue object (Sun, Mercury, Venus, Earth, Moon, Mars, Jupiter, "
                "Saturn, Uranus, Neptune, M42, Sirius, Betelgeuse, Rigel, Vega, Polaris, or a star by name, designation "
                "or HR number), not '' (usage: popup OBJECT)"},
      {"open\n# a popup comes later\npick 20000\npopup M42",
       "s.txt:3: pick: needs a popup before it, to say whose menu is picked from"},
      {"wait", "s.txt:1: wait: SECONDS is missing (usage: wait SECONDS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with one element so that both kinds of damage show: a parser that cleared the list
    // would leave 0, and one that appended before failing would leave more. In "open\nidle 0" the
    // first line is good, yet its command must not be handed back.
    std::vector<SessionCommand> commands = {SessionCommand()};
    std::string error;
    EXPECT_FALSE(ParseSession(c.text, "s.txt", &commands, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(commands.size(), 1u) << "a failed parse hands back nothing";
  }
}

// SessionParser carries state from one ParseLine call to the next, which lets a caller feed lines
// as they arrive. The caller supplies the line number, and the name given to the constructor
// starts each error message.
TEST(SessionScript, ALineParserKeepsWhatEarlierLinesSaid) {
  SessionParser parser("input");
  std::vector<SessionCommand> commands;
  std::string error;
  // Refused because no popup has been seen yet. The failure must not spoil the parser, as the same
  // object goes on to accept the following lines.
  EXPECT_FALSE(parser.ParseLine("pick 20000", 1, &commands, &error));
  EXPECT_EQ(error, "input:1: pick: needs a popup before it, to say whose menu is picked from");
  EXPECT_TRUE(parser.ParseLine("popup Moon", 2, &commands, &error));
  EXPECT_TRUE(parser.ParseLine("pick 20000", 3, &commands, &error));
  EXPECT_TRUE(parser.ParseLine("   # nothing", 4, &commands, &error));
  // ParseLine appends to the list: the popup and the second pick are there, while the refused pick
  // and the comment line added nothing.
  EXPECT_EQ(commands.size(), 2u);
}

// Each row gives the full expected state, including the options that were not mentioned, so an
// option that disturbs another one is caught.
TEST(Options, GoodCommandLines) {
  struct Case {
    // The words after the program name; an empty list is therefore a valid command line.
    std::vector<std::string> args;
    std::string plugin, session, trace, plot;
    long api;
    bool interactive, verbose, showNotices, help;
  };
  // The word after --api is taken as its value even when it begins with a dash, so "-3" is a
  // number here and not an unknown option. Without --api the value is 4.
  const Case cases[] = {
      {{}, "", "", "", "", 4, false, false, false, false},
      {{"x.plug", "--api", "2", "--verbose"}, "x.plug", "", "", "", 2, false, true, false, false},
      {{"--session", "s.txt", "--trace", "t.jsonl", "--plot", "p.svg", "--show-notices"}, "", "s.txt", "t.jsonl",
       "p.svg", 4, false, false, true, false},
      {{"--interactive", "-h"}, "", "", "", "", 4, true, false, false, true},
      {{"--api", "-3"}, "", "", "", "", -3, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new object for every row, so that the defaults are tested and nothing is left over from
    // the row before.
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.plugin, c.plugin);
    EXPECT_EQ(options.sessionFile, c.session);
    EXPECT_EQ(options.traceFile, c.trace);
    EXPECT_EQ(options.plotFile, c.plot);
    EXPECT_EQ(options.api, c.api);
    EXPECT_EQ(options.interactive, c.interactive);
    EXPECT_EQ(options.verbose, c.verbose);
    EXPECT_EQ(options.showNotices, c.showNotices);
    EXPECT_EQ(options.help, c.help);
  }
}

// --site takes LAT and LON, then ELEVATION if it is a number, then NAME if it is
// neither an option nor a plug-in file.
TEST(Options, DateAndSiteTakeTheirWords) {
  struct Case {
    std::vector<std::string> args;
    double latitude, longitude, elevation;
    const char* name;
    const char* plugin;
    bool verbose;
  };
  // In the second row the word after the longitude is not a number, so the elevation stays 0, and
  // it is an option, so the name stays empty and --verbose still takes effect. "Telescope.PLUG" is
  // taken as the plug-in and not the name, so the ending is matched in either case. The last row
  // has no --site and shows the default site; a site given without a name does not inherit
  // "Greenwich".
  const Case cases[] = {
      {{"--site", "40", "-105", "1600", "Boulder", "x.plug"}, 40, -105, 1600, "Boulder", "x.plug", false},
      {{"--site", "-33.9", "18.4", "--verbose"}, -33.9, 18.4, 0, "", "", true},
      {{"--site", "10", "20", "Telescope.PLUG"}, 10, 20, 0, "", "Telescope.PLUG", false},
      {{"--site", "10", "20", "-5", "Dead", "x.dll"}, 10, 20, -5, "Dead", "x.dll", false},
      {{"--date", "JD2461396.5"}, 51.4769, 0, 46, "Greenwich", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(c.args, &options, &error)) << error;
    EXPECT_EQ(options.site.latitude, c.latitude);
    EXPECT_EQ(options.site.longitude, c.longitude);
    EXPECT_EQ(options.site.elevation, c.elevation);
    EXPECT_EQ(options.site.name, c.name);
    EXPECT_EQ(options.plugin, c.plugin);
    EXPECT_EQ(options.verbose, c.verbose);
    // The expectation is read from the row's first word, so a row that uses --date must put it
    // first.
    EXPECT_EQ(options.dateGiven, c.args[0] == "--date");
  }
  Options options;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--date", "JD2461396.5"}, &options, &error));
  // The date is checked by converting it back to a Julian date. The fraction .5 is midnight UTC,
  // as Julian days begin at noon, and it is exact in a double, so no tolerance is needed.
  EXPECT_EQ(sky::UtcJulianDate(options.date), 2461396.5);
}

TEST(Options, CallTimeoutIsSecondsWithTenByDefaultAndZeroForNone) {
  // Both ends of the range, 0 and 3600, are accepted; BadCommandLines tries -1 and 3601 just
  // outside it. What is checked is the stored number, not how a call is timed.
  const std::pair<std::vector<std::string>, double> cases[] = {
      {{}, 10.0}, {{"--call-timeout", "0.5"}, 0.5}, {{"--call-timeout", "0"}, 0.0}, {{"--call-timeout", "3600"}, 3600.0},
  };
  for (const auto& [args, seconds] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Options options;
    std::string error;
    ASSERT_TRUE(ParseOptions(args, &options, &error)) << error;
    EXPECT_EQ(options.callTimeout, seconds);
  }
}

// Covers faults in a single word, such as a missing or malformed value, and faults between words,
// such as two plug-ins or --interactive together with --session.
TEST(Options, BadCommandLines) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--api"}, "--api needs a value"},
      {{"--api", "4x"}, "--api needs a whole number, not '4x'"},
      {{"--api", "0x10"}, "--api needs a whole number, not '0x10'"},
      {{"--call-timeout", "nan"}, "--call-timeout needs a number of seconds from 0 to 3600, not 'nan'"},
      {{"--call-timeout", "-1"}, "--call-timeout needs a number of seconds from 0 to 3600, not '-1'"},
      {{"--call-timeout", "3601"}, "--call-timeout needs a number of seconds from 0 to 3600, not '3601'"},
      {{"--trace"}, "--trace needs a value"},
      {{"--colour"}, "unknown option '--colour'"},
      {{"a.plug", "b.plug"}, "one plug-in at a time: 'a.plug' and 'b.plug'"},
      {{"--interactive", "--session", "s.txt"}, "--interactive and --session exclude each other"},
      {{"--date"}, "--date: needs a value"},
      {{"--site", "10"}, "--site: a latitude and a longitude are needed (a site is LATITUDE LONGITUDE [ELEVATION] "
                         "[NAME]: degrees north, degrees east, metres)"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Options options;
    // 77 differs from the default of 4, so a parser that reset the options to their defaults
    // before finding the error would be caught, which a fresh object could not show.
    options.api = 77;
    std::string error;
    EXPECT_FALSE(ParseOptions(args, &options, &error));
    EXPECT_EQ(error, message);
    EXPECT_EQ(options.api, 77) << "a bad command line leaves the options alone";
  }
}

}  // namespace
