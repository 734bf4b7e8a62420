#pragma once
// The fonts a test sees: a fontconfig configuration of its own that holds
// only one family's files, so that layout tests give the same answer on any
// machine. CTest runs the layout tests once per family we support.

#include <QString>
#include <QStringList>

namespace PrivateFonts {

// The families the windows are tested with, the preferred one first.
QStringList Families();

// The family TAKTOLO_TEST_FONT names, or the preferred one when it is unset.
QString Family();

// Points fontconfig at a configuration that holds only Family()'s files.
// Call before QApplication exists, as from a test class's initMain(); ends
// the program when the family or its files are not found.
void Install();

} // namespace PrivateFonts
