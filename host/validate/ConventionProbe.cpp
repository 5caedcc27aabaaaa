// A cdecl DoOperation leaves EBX, ESI, EDI and EBP as it found them and returns with
// the stack pointer where the caller had it before pushing the two arguments (the
// caller removes them). The probe calls the plug-in with marked values in those
// registers and compares them, and the stack pointer, on the way back; whatever the
// plug-in did, the probe itself returns to the guard as a well-behaved cdecl function.
#include "Validation.h"

extern "C" {
DoOperationProc gProbeTarget = nullptr;
unsigned long gProbeEspBefore = 0, gProbeEspAfter = 0;
unsigned long gProbeEbx = 0, gProbeEsi = 0, gProbeEdi = 0, gProbeEbp = 0;
short __cdecl ConventionProbe(unsigned long operation, void* params);
}

namespace {

struct Register {
  const char* name;
  unsigned long marked;
  const unsigned long* after;
};
const Register kRegisters[] = {
    {"EBX", 0x1BADB0B1, &gProbeEbx},
    {"ESI", 0x2BADB0B2, &gProbeEsi},
    {"EDI", 0x3BADB0B3, &gProbeEdi},
    {"EBP", 0x4BADB0B4, &gProbeEbp},
};

}  // namespace

// The marks are the table's values.
asm(R"(
  .text
  .globl _ConventionProbe
_ConventionProbe:
  pushl %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 24(%esp), %eax
  movl 20(%esp), %ecx
  movl %esp, _gProbeEspBefore
  pushl %eax
  pushl %ecx
  movl $0x1BADB0B1, %ebx
  movl $0x2BADB0B2, %esi
  movl $0x3BADB0B3, %edi
  movl $0x4BADB0B4, %ebp
  call *_gProbeTarget
  movl %ebx, _gProbeEbx
  movl %esi, _gProbeEsi
  movl %edi, _gProbeEdi
  movl %ebp, _gProbeEbp
  movl %esp, _gProbeEspAfter
  movl _gProbeEspBefore, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

ConventionResult CallWithConventionProbe(ValidationSession& session, unsigned long operation, void* record,
                                         size_t size, const std::string& context) {
  ConventionResult result;
  gProbeTarget = session.doOperation();
  if (!gProbeTarget) return result;
  gProbeEspAfter = 0;
  result.ran = session.CallThrough(&ConventionProbe, operation, record, size, context).ran;
  if (!result.ran) return result;
  for (const Register& reg : kRegisters) {
    if (*reg.after == reg.marked) continue;
    if (!result.broken.empty()) result.broken += "; ";
    result.broken += std::string(reg.name) + " " + Hex32(reg.marked) + " -> " + Hex32(*reg.after);
  }
  // The caller pushed 8 bytes of arguments and removes them itself.
  const long removed = static_cast<long>(gProbeEspAfter) - static_cast<long>(gProbeEspBefore - 8);
  if (removed != 0) {
    if (!result.broken.empty()) result.broken += "; ";
    result.broken += "the stack pointer moved by " + std::to_string(removed) + " bytes" +
                     (removed == 8 ? " (the callee removed its arguments: stdcall, not cdecl)" : "");
  }
  return result;
}
