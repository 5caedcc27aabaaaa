// ombrel.exe, the reference host: loads a plug-in and drives it through a session.
// The exports that the plug-in imports come from the ombrel_host library.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "HostSession.h"
#include "WindowView.h"

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Commands from standard input, each run as soon as it is read.
int Interactive(HostSession& session) {
  std::printf("\nType a command ('help' lists them, 'quit' ends the session).\n");
  SessionParser parser("input");
  char buffer[1024];
  for (int number = 1;; ++number) {
    std::printf("ombrel> ");
    std::fflush(stdout);
    if (!std::fgets(buffer, sizeof buffer, stdin)) break;
    const std::string line = Trim(buffer);
    if (line == "quit" || line == "exit") break;
    if (line == "help") {
      std::printf("%s  help                            this list\n  quit                            end the session\n",
                  SessionCommandHelp().c_str());
      continue;
    }
    std::vector<SessionCommand> commands;
    std::string error;
    if (!parser.ParseLine(line, number, &commands, &error)) {
      std::printf("%s\n", error.c_str());
      continue;
    }
    for (const SessionCommand& command : commands) {
      if (const int code = session.Run(command)) return code;
    }
  }
  std::printf("\n");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain line ends, as the rest of a Linux terminal's output has, and UTF-8 (the
  // degree sign) for a console. A console's stdout is unbuffered and would be written
  // a byte at a time, splitting each multi-byte character: the session flushes it
  // itself after each command and before each prompt.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  Options options;
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "ombrel: %s (try --help)\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::printf("%s", UsageText().c_str());
    return kExitOk;
  }

  // The whole file is checked before the plug-in is even loaded.
  std::vector<SessionCommand> commands;
  if (!options.interactive) {
    std::string text = DefaultSessionText(), source = "default session";
    if (!options.sessionFile.empty()) {
      std::ifstream file(options.sessionFile, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "ombrel: %s: cannot be read\n", FullPath(options.sessionFile).c_str());
        return kExitSession;
      }
      std::ostringstream contents;
      contents << file.rdbuf();
      text = contents.str();
      source = options.sessionFile;
    }
    if (!ParseSession(text, source, &commands, &error)) {
      std::fprintf(stderr, "ombrel: %s\n", error.c_str());
      return kExitSession;
    }
  }

  // In the window a person dismisses the notices, unless the session closes it itself.
  if (options.gui && !options.exitAtEnd) options.showNotices = true;
  HostSession session(options, stdout);
  int code = session.Start();
  if (code == kExitOk) {
    if (options.gui) {
      WindowView view(session, {options.idleHz, options.screenshotDir, options.exitAtEnd});
      if (!view.Open()) {
        std::fprintf(stderr, "ombrel: the sky window could not be made\n");
        code = kExitHost;
      } else {
        code = view.Run(options.sessionFile.empty() ? std::vector<SessionCommand>() : commands);
      }
    } else if (options.interactive) {
      code = Interactive(session);
    } else {
      for (const SessionCommand& command : commands) {
        code = session.Run(command);
        if (code != kExitOk) break;
      }
    }
  }
  const int finished = session.Finish();
  return code != kExitOk ? code : finished;
}
