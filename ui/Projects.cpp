#include "ui/Projects.h"

#include "platform/SystemLog.h"

Projects::Projects() {
    platform::systemLog("Projects inited");
    contents.append(Project{});
}

void Projects::addProject(const Project& project) {
    contents.append(project);
    platform::systemLog(project.projectName.toStdString());
}
