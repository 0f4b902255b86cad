#include "engine/RememberedSignIn.h"

#include "support/CUser.h"

RememberedSignIn RememberedSignIn::parse(const std::string& text) {
    CUser stored;
    stored.load(text);
    return {stored.username(), stored.password(), stored.remember()};
}
