#pragma once
// Which files no export may replace: those of the survey a data manager holds (its document,
// data files, markers, layback, gains, plan, line events and their temporaries) and the data
// file it plays. One rule for every export dialog and command.
#include <string>

class CDataManager;

// What of the data manager's survey or playback path is ("the open survey's plan"); empty
// when it is none of them. open: the survey open in the program, else the one a command read.
std::string WhatOwnFile(CDataManager& dm, const std::string& path, bool open = true);

// The refusal for writer ("the mosaic") to replace path, in one sentence without its full
// stop; empty when it may.
std::string WhyOwnFileKept(CDataManager& dm, const std::string& path, const std::string& writer, bool open = true);
