// Numbers of the mount telescope's resources: the settings dialog and its controls.
#pragma once

#define IDD_INDI_SETTINGS 100
#define IDC_INDI_HOST 1001
#define IDC_INDI_PORT 1002
#define IDC_INDI_DEVICE 1003
#define IDC_INDI_FIELD 1004
#define IDC_INDI_ERROR 1005
#define IDC_INDI_FIND 1006
#define IDC_PROTOCOL 1007
#define IDC_ALPACA_HOST 1010
#define IDC_ALPACA_PORT 1011
#define IDC_ALPACA_DEVICE 1012
#define IDC_ALPACA_DISCOVERY 1013
#define IDC_ALPACA_LIST 1014
#define IDC_ALPACA_FIND 1015
