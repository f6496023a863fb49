#pragma once
// Qt implementations of the replaceable message box and file dialog functions.
#include <QString>

#include <string>

void InstallQtDialogs();

// A filter in the Windows form "Text (*.a;*.b)|*.a;*.b|All (*.*)|*.*||" as Qt's file dialog
// takes it: "Text (*.a *.b);;All (*)".
QString QtFileFilter(const std::string& filter);
