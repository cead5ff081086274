// Scan control operations that the main window already calls; each moves out
// of this file when the polling engine implements it.
#include "VisualizerApp.h"

void VisualizerApp::Set_Scan_Play() {}
void VisualizerApp::Set_Scan_Pause() {}
void VisualizerApp::Set_Scan_Stop() {}
