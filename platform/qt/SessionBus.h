#pragma once

// Lets the toolkit's D-Bus clients (the accessibility bridge, the platform theme, the desktop
// portal) use the session bus that runs, and keeps them from launching one where none runs. Call
// before the toolkit's application is made.
void KeepSessionBusFromLaunching();
