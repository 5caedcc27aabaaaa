// Numbers of the INDI telescope's resources: the settings dialog and its controls.
#pragma once

#define IDD_INDI_SETTINGS 100
#define IDC_INDI_HOST 1001
#define IDC_INDI_PORT 1002
#define IDC_INDI_DEVICE 1003
#define IDC_INDI_FIELD 1004
#define IDC_INDI_ERROR 1005
#define IDC_INDI_FIND 1006
