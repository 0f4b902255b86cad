/*
 * Builds and searches the development service's accounts and reads them from a JSON file.
 * Passwords are held only as MD5 hex digests: devAccount hashes the plain password, and
 * readAccount hashes a "password" member or takes "password_md5" as given. loadFile parses the
 * file, picks the account array and hands each element to readAccount, which reads every string
 * member through textMember. The first failure stops the load, and its reason, prefixed with the
 * path, comes back through error. AccountBook looks accounts up by scanning the list in order.
 */
#include "tools/devserver/AccountBook.h"

#include "platform/TextFile.h"
#include "support/CUtilBridge.h"

#include <nlohmann/json.hpp>

DevAccount devAccount(const std::string& email, const std::string& password, const std::string& userId,
                      const std::string& uniqueId, const std::string& name, const std::string& thumb,
                      std::vector<DevProject> projects) {
    // Only the digest is kept; the plain password is not stored in the account.
    return {email, CUtilBridge::md5Hex(password), userId, uniqueId, name, thumb, std::move(projects)};
}

DevAccount devDemoAccount(const std::string& email, const std::string& password) {
    return devAccount(email, password, "1001", "5fd98d831edd5413", "Demo Worker", "demo.png",
                      {{"501", "Demo project"}, {"502", "Second demo project"}});
}

AccountBook::AccountBook(std::vector<DevAccount> accounts) : accounts(std::move(accounts)) {
    // An empty list is replaced by the demo account, so the book is never empty.
    if (this->accounts.empty())
        this->accounts.push_back(devDemoAccount());
}

const DevAccount* AccountBook::findByEmail(const std::string& email) const {
    // The first match is returned, so with duplicate e-mails the earlier account is found.
    for (const auto& account : accounts)
        if (account.email == email)
            return &account;
    return nullptr;
}

const DevAccount* AccountBook::findByUser(const std::string& userId, const std::string& uniqueId) const {
    // Both ids must match: the right user id with a wrong unique id finds nothing.
    for (const auto& account : accounts)
        if (account.userId == userId && account.uniqueId == uniqueId)
            return &account;
    return nullptr;
}

namespace {

// The member as text: absent gives the fallback, any other kind than a string fails.
bool textMember(const nlohmann::json& object, const char* name, std::string& out, bool required,
                std::string& error) {
    const auto it = object.find(name);
    if (it == object.end()) {
        if (required)
            error = std::string("an account has no \"") + name + "\"";
        // An absent optional member gives true and leaves out unchanged, so the caller's default
        // stays.
        return !required;
    }
    if (!it->is_string()) {
        error = std::string("\"") + name + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool readAccount(const nlohmann::json& item, DevAccount& account, std::string& error) {
    if (!item.is_object()) {
        error = "an account is not a JSON object";
        return false;
    }
    std::string password;
    // Members are read in this order and the first bad one ends the read, so error names only that
    // member.
    if (!textMember(item, "email", account.email, true, error) ||
        !textMember(item, "user_id", account.userId, true, error) ||
        !textMember(item, "uniqueid", account.uniqueId, true, error) ||
        !textMember(item, "name", account.name, false, error) ||
        !textMember(item, "thumb", account.thumb, false, error) ||
        !textMember(item, "password", password, false, error) ||
        !textMember(item, "password_md5", account.passwordMd5, false, error))
        return false;
    // A plain password wins over password_md5: when both are given, the hash of the plain one is
    // kept.
    if (!password.empty())
        account.passwordMd5 = CUtilBridge::md5Hex(password);
    // Either member is enough, but an empty string in both counts as having neither.
    if (account.passwordMd5.empty()) {
        error = "account " + account.email + " has neither \"password\" nor \"password_md5\"";
        return false;
    }
    const auto projects = item.find("projects");
    if (projects == item.end())
        return true;
    if (!projects->is_array()) {
        error = "\"projects\" is not an array";
        return false;
    }
    for (const auto& entry : *projects) {
        DevProject project;
        // A non-object entry fails before textMember can set error, which is why a fallback
        // message follows.
        if (!entry.is_object() || !textMember(entry, "job_id", project.jobId, true, error) ||
            !textMember(entry, "job_name", project.jobName, true, error)) {
            if (error.empty())
                error = "a project is not a JSON object";
            return false;
        }
        account.projects.push_back(std::move(project));
    }
    return true;
}

} // namespace

std::optional<std::vector<DevAccount>> AccountBook::loadFile(const std::string& path, std::string& error) {
    std::string text;
    if (!platform::readWholeFile(path, text)) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    // Parses without exceptions: a syntax error yields a discarded value instead of throwing.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        error = path + " is not JSON";
        return std::nullopt;
    }
    const nlohmann::json* list = &document;
    // An object without "accounts" falls through to the array test and is rejected there.
    if (document.is_object() && document.contains("accounts"))
        list = &document["accounts"];
    // An empty array is an error here, whereas the constructor would put the demo account in its
    // place.
    if (!list->is_array() || list->empty()) {
        error = path + " holds no list of accounts";
        return std::nullopt;
    }
    std::vector<DevAccount> accounts;
    for (const auto& item : *list) {
        DevAccount account;
        if (!readAccount(item, account, error)) {
            // Gives messages such as "accounts.json: \"user_id\" is not a string".
            error = path + ": " + error;
            return std::nullopt;
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}
