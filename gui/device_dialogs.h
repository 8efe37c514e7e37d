// Entry points of the device dialogs, called by the panel and the main frame.
#ifndef ZEL_GUI_DEVICE_DIALOGS_H
#define ZEL_GUI_DEVICE_DIALOGS_H

class ZelCtrlsetCollection;
class ZelDeviceCollection;

// Shows the options dialog of a device id, raising the open one if any.
void ShowDevOptionsDialog(int deviceId, ZelCtrlsetCollection *views);
// Opens a further hardware configuration dialog for a device id.
void OpenHwConfDialog(int deviceId, ZelDeviceCollection *devices);
// Runs the About box modally and destroys it afterwards.
void ShowAboutDialog();

#endif
