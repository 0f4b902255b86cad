#pragma once

#include "ui/Project.h"

#include <QList>

// A list of rows that nothing in the client uses; kept as the table's model
// once had it.
class Projects {
public:
    Projects();
    const QList<Project>& data() const { return contents; }
    void addProject(const Project& project);
    void clear() { contents.clear(); }

private:
    QList<Project> contents;
};
