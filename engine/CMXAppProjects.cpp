#include "engine/CMXApp.h"

#include "engine/CProjects.h"
#include "engine/EngineAccess.h"
#include "platform/MainQueue.h"
#include "support/CJSONBridge.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"

using engine::desktop;

// ---- the project list ----

void CMXApp::requestProjects(CUser user) {
    const StringMap params = {{"uid", user.userId()}, {"suid", user.uniqueId()}, {"v", kClientVersion}};
    const std::string body = CCrypto::signParams(params);
    const std::string url = CSettings::current().webBaseUrl + "api2/userjobs/";
    runJob([this, url, body] { return apiCurl.post(url, body); },
           [this](const std::string& reply) { onProjectsReply(reply); }, CCurl::kPostFailed, kRequestLane);
}

void CMXApp::onProjectsReply(const std::string& reply) {
    log(reply);
    NestedStringMap entries;
    try {
        entries = CJSONBridge::readNestedFromString(reply);
    } catch (const std::exception& e) {
        log(std::string("Project list not understood: ") + e.what());
        entries.clear();
    } catch (...) {
        log("Project list not understood");
        entries.clear();
    }
    IAppDelegate* d = desktop();
    IProjectListController* table = d ? d->listController() : nullptr;
    if (!entries.empty() && table)
        table->clearTable();

    std::vector<std::pair<std::string, std::string>> rows;
    {
        std::lock_guard lock(g_recordsMutex);
        for (auto& [key, fields] : entries) {
            CProject record(std::move(fields));
            if (CProjects* projects = g_projects.load())
                projects->add(record);
            const bool active = !g_activeProject || g_activeProject->jobId() == record.jobId();
            rows.emplace_back(record.jobName(), active ? "active" : "");
            if (active)
                g_activeProject = std::make_shared<CProject>(std::move(record));
        }
    }
    if (table)
        for (const auto& [name, status] : rows)
            table->addProject(name, status);
    if (IButton* button = d ? d->refreshPListText() : nullptr)
        platform::postToMain([button] { button->setTitle("Refresh Projects List"); });
    pendingFiles = uploadQueue.waitingAmong(CUtilBridge::listDirectory("logs"));
    showStatusLine(apiCurl);
}
