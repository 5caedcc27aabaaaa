// Module NightColours: the plug-in's own windows (the panel, Open's progress window,
// the settings dialog) in dim red on black, so that a user at the eyepiece keeps the
// eyes' adaptation to the dark. The choice is [Mount] NightMode, set from the panel.
//
// Statics, edits and lists take their colours from WM_CTLCOLOR*, which the windows'
// procedures hand to NightColour; buttons, combo boxes' faces and edits' borders are
// drawn by the system in its own colours whatever that answers, so NightControls
// subclasses them to paint themselves while night mode is on.
#pragma once

#include <windows.h>

bool NightColoursOn();
// In force for what is drawn from now on; RepaintNight shows it in a window at once.
void SetNightColours(bool inOn);

// For a WM_CTLCOLOR* message: true, with the brush to answer, while night mode is on.
bool NightColour(UINT inMessage, WPARAM inWParam, LRESULT* outBrush);
// Every button, combo box and edit below inWindow (pages included) paints itself in
// night colours while night mode is on, as the system draws it otherwise.
void NightControls(HWND inWindow);
void RepaintNight(HWND inWindow);
