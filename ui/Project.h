#pragma once

#include <QString>

// One row of the project table. The property names are the table's column
// identifiers: a cell shows the row's value for its column's key.
class Project {
public:
    QString projectName;
    QString projectStatus;

    // The value for "projectName" or "projectStatus"; empty for any other key.
    QString value(const QString& key) const {
        if (key == QLatin1String("projectName"))
            return projectName;
        if (key == QLatin1String("projectStatus"))
            return projectStatus;
        return {};
    }
};
