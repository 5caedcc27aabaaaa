// ombrel.exe, the reference host: loads a plug-in and drives it through a session.
// The exports that the plug-in imports come from the ombrel_host library.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "Files.h"
#include "HostSession.h"
#include "InputLines.h"
#include "Validator.h"
#include "WideText.h"
#include "WindowView.h"

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Commands from standard input, each run as soon as it is read. Ends at quit, at
// the end of the input, at Ctrl-D or Ctrl-Z, or at Ctrl-C.
int Interactive(HostSession& session) {
  std::printf("\nType a command ('help' lists them, 'quit' ends the session).\n");
  SessionParser parser("input");
  InputLines input;
  std::string raw;
  for (int number = 1;; ++number) {
    std::printf("ombrel> ");
    std::fflush(stdout);
    if (Interrupted() || !input.Next(&raw) || Interrupted()) break;
    if (number == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    const std::string word = Lower(Trim(raw.substr(0, raw.find('#'))));
    if (word == "quit" || word == "exit") break;
    if (word == "help") {
      std::printf("%s  help                            this list\n  quit                            end the session\n",
                  SessionCommandHelp().c_str());
      continue;
    }
    std::vector<SessionCommand> commands;
    std::string error;
    if (!parser.ParseLine(raw, number, &commands, &error)) {
      std::printf("%s\n", error.c_str());
      continue;
    }
    for (const SessionCommand& command : commands) {
      if (const int code = session.Run(command)) return code;
    }
  }
  std::printf("\n");
  return Interrupted() ? kExitInterrupted : kExitOk;
}

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(Utf8(wide[i], static_cast<int>(wcslen(wide[i]))));
  LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  // Plain line ends, as the rest of a Linux terminal's output has, and UTF-8 (the
  // degree sign) for a console. A console's stdout is unbuffered and would be written
  // a byte at a time, splitting each multi-byte character: the session flushes it
  // itself after each command and before each prompt.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (IsValidatorCommand(Arguments())) return RunValidator(Arguments());
  CatchInterrupts();
  Options options;
  std::string error;
  if (!ParseOptions(Arguments(), &options, &error)) {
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
      std::string reason;
      if (!ReadWholeFile(options.sessionFile, &text, &reason)) {
        std::fprintf(stderr, "ombrel: %s: %s\n", options.sessionFile.c_str(), reason.c_str());
        return kExitSession;
      }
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
      // A person's window keeps its own settings; a scripted run (--exit) neither reads nor writes them.
      WindowView view(session.engine(), session,
                      {options.idleHz, options.screenshotDir, options.exitAtEnd,
                       options.exitAtEnd ? std::string() : WindowView::DefaultStateFile()});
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
        if (Interrupted()) code = kExitInterrupted;
        if (code == kExitOk) code = session.Run(command);
        if (code != kExitOk) break;
      }
    }
  }
  if (Interrupted() && code == kExitOk) code = kExitInterrupted;
  if (code == kExitInterrupted) std::printf("\n> interrupted (Ctrl-C): the plug-in is unloaded and the session summed up\n");
  const int finished = session.Finish();
  code = code != kExitOk ? code : finished;
  if (session.faulted()) {
    // The plug-in stays loaded as it was cut short: no DllMain, no C runtime exit.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  }
  return code;
}
