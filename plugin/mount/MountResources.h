// Numbers of the mount telescope's resources: the settings dialog and its controls.
#pragma once

// The settings dialog: the protocol, the pages' place, the mount's own fields.
#define IDD_INDI_SETTINGS 100
// Each client's page of it, a child dialog shown while its protocol is chosen.
#define IDD_INDI_PAGE 101
#define IDD_ALPACA_PAGE 102
#define IDD_ASCOM_PAGE 103
#define IDC_MOUNT_PAGES 1010
#define IDC_INDI_HOST 1001
#define IDC_INDI_PORT 1002
#define IDC_INDI_DEVICE 1003
#define IDC_INDI_FIELD 1004
#define IDC_INDI_ERROR 1005
#define IDC_INDI_FIND 1006
#define IDC_MOUNT_HORIZON 1007
#define IDC_MOUNT_SHOW_PANEL 1008
#define IDC_MOUNT_SEND_CLOCK 1009
#define IDC_MOUNT_FIELD_SOURCE 1011
// A nudge's sense turned round, on each axis.
#define IDC_MOUNT_REVERSE_EW 1012
#define IDC_MOUNT_REVERSE_NS 1013
// The reticle: the cross-hair, and each field circle's diameter and label.
#define IDC_MOUNT_CROSS_HAIR 1050
#define IDC_MOUNT_CIRCLE1 1051
#define IDC_MOUNT_CIRCLE2 1052
#define IDC_MOUNT_CIRCLE3 1053
#define IDC_MOUNT_CIRCLE1_LABEL 1054
#define IDC_MOUNT_CIRCLE2_LABEL 1055
#define IDC_MOUNT_CIRCLE3_LABEL 1056

// The telescope panel, a dialog of its own window class.
#define IDD_MOUNT_PANEL 200
#define MOUNT_PANEL_CLASS "TelescopeMountPanel"
#define IDC_PANEL_DEVICE 2001
#define IDC_PANEL_STATE 2002
#define IDC_PANEL_J2000 2003
#define IDC_PANEL_OF_DATE 2004
#define IDC_PANEL_HORIZON 2005
#define IDC_PANEL_TARGET 2006
#define IDC_PANEL_TO_GO 2007
#define IDC_PANEL_SITE 2008
#define IDC_PANEL_NOTE 2009
#define IDC_PANEL_NORTH 2010
#define IDC_PANEL_SOUTH 2011
#define IDC_PANEL_EAST 2012
#define IDC_PANEL_WEST 2013
#define IDC_PANEL_STOP 2014
#define IDC_PANEL_RATE 2015
#define IDC_PANEL_TRACKING 2016
#define IDC_PANEL_TRACK_RATE 2017
#define IDC_PANEL_PARK 2018
#define IDC_PANEL_UNPARK 2019
#define IDC_PANEL_PLACE 2020
#define IDC_PANEL_PLACE_AXES 2021
#define IDC_PANEL_PLACE_PROBLEM 2022
#define IDC_PANEL_GOTO 2023
#define IDC_PANEL_NIGHT 2024
#define IDC_PROTOCOL 1020
#define IDC_ALPACA_HOST 1021
#define IDC_ALPACA_PORT 1022
#define IDC_ALPACA_DEVICE 1023
#define IDC_ALPACA_DISCOVERY 1024
#define IDC_ALPACA_LIST 1025
#define IDC_ALPACA_FIND 1026
#define IDC_ASCOM_PROGID 1031
#define IDC_ASCOM_CHOOSE 1032
#define IDC_ASCOM_PROPERTIES 1033
#define IDC_ASCOM_CALL 1034
