// ombrel.exe --validate PLUGIN: the conformance checker. The checks run in child
// processes (ombrel.exe started again), each with a time limit, so that a crash or a
// hang is that check's verdict and the run goes on; a child takes another check only
// while its checks leave no fault and nothing behind.
#pragma once

#include <string>
#include <vector>

#include "Validation.h"

// Exit codes of a validation run.
enum ValidatorExit : int { kValidatorOk = 0, kValidatorFailed = 1, kValidatorUsage = 2 };

// Whether the command line asks for the validator (--validate anywhere in it).
bool IsValidatorCommand(const std::vector<std::string>& args);
// args: the command line without the program, UTF-8.
int RunValidator(const std::vector<std::string>& args);

// False with error set for a bad command line.
bool ParseValidatorOptions(const std::vector<std::string>& args, ValidatorSettings* settings, std::string* error);
std::string ValidatorUsage();
