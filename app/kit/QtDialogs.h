#pragma once
// Qt implementations of the replaceable message box and file dialog functions.
void InstallQtDialogs();
