// Numbers of the notice texts in the plug-in's string table.
#pragma once

#define IDS_UPDATE_TIME 500
#define IDS_UPDATE_LOCATION 501
#define IDS_OPEN_CONNECTION 502
#define IDS_CLOSE_CONNECTION 503
#define IDS_SLEW 504
#define IDS_SYNCH 505
#define IDS_SETTINGS_DIALOG 506
