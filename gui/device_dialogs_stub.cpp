// Placeholder until the dialogs are built; replaced by the dialog sources.
#include "device_dialogs.h"

void ShowDevOptionsDialog(int, ZelCtrlsetCollection *) {}
void OpenHwConfDialog(int, ZelDeviceCollection *) {}
void ShowAboutDialog() {}
