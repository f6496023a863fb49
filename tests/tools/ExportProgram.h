#pragma once
// ondrell-export (or ondrell-plan) run as a child process, as a crew's script runs it, with the test's settings
// (the same XDG_CONFIG_HOME); its status and what it said.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace exporttest {

struct ChildRun {
    int status = -1;   // -1: it did not end by itself
    std::string out;
    std::string err;
};

// program: the path of the built program; env adds variables of its own.
inline ChildRun Run(const char* program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {})
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    child.setProcessEnvironment(environment);
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    child.start(program, list);
    ChildRun run;
    if (!child.waitForStarted(30000) || !child.waitForFinished(120000)) {
        ADD_FAILURE() << program << " did not run to its end";
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = child.readAllStandardOutput().toStdString();
    run.err = child.readAllStandardError().toStdString();
    return run;
}

inline ChildRun Export(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    return Run(ONDRELL_EXPORT_PROGRAM, args, env);
}

// The same with the command put first.
inline ChildRun Export(const char* command, std::vector<std::string> args)
{
    args.insert(args.begin(), command);
    return Export(args);
}

} // namespace exporttest
