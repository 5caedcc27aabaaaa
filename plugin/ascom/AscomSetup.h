// The ASCOM client's parts that the dialog uses (AscomSetup.cpp): the Profile's list of
// drivers, the Platform's Chooser, a driver's SetupDialog; and the words for what went
// wrong that the client and they share (AscomClient.cpp).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "Text.h"

// The drivers in the ASCOM Profile, "Name [ProgID]", at most inCapacity.
int ListAscomDrivers(const char** outNames, int inCapacity);
// The ProgID of such an entry (the text between its last brackets), else the text as it is.
void AscomProgIdOfEntry(const char* inEntry, char* outProgId, int inSize);

// Whether the ASCOM Platform's Chooser is registered.
bool AscomChooserRegistered();
// The Chooser over inOwner, inCurrent preselected: true with the chosen ProgID (empty
// when the user cancelled), false with the reason when it could not be shown.
bool ChooseAscomDriver(HWND inOwner, const char* inCurrent, char* outProgId, int inSize, char* outReason,
                       int inReasonSize);
// The driver's SetupDialog over inOwner: false with the reason when it failed.
bool ShowAscomSetup(HWND inOwner, const char* inProgId, char* outReason, int inReasonSize);

// UTF-16 to UTF-8 on one line, at most inChars of it, control characters as spaces.
void AppendAscomWide(BoundedText* ioText, const wchar_t* inText, int inChars = 120);
// A COM failure by name ("the driver's process has gone (RPC_E_DISCONNECTED)"), else its number.
void AppendAscomFailure(BoundedText* ioText, HRESULT inResult);
// A driver's exception: its text and the ASCOM error it is. Frees the EXCEPINFO's strings.
void AppendAscomException(BoundedText* ioText, EXCEPINFO* ioError);
