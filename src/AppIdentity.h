#pragma once
// Who the program is to the desktop: its name, version, application ID and icon.

#include <QIcon>
#include <QString>

// The one reverse-DNS ID of the desktop entry, the metainfo and the icon;
// Wayland compositors and docks match the window to its entry by it.
QString AppId();

// The program's icon, drawn from the same design as the installed one.
QIcon AppIcon();

// The application's name and version, which --version prints; these hold
// for every application object, so they may be set before any exists.
void NameTheApp();

// Names the running application, with its version, desktop entry and icon.
// Call once QApplication exists.
void SetUpAppIdentity();
