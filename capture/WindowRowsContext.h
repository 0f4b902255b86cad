#pragma once

#include "capture/WindowRowsModel.h"
#include "platform/WindowServer.h"

#include <cstdint>

// One listing in the making: the rows so far and the next running number.
struct WindowRowsContext {
    QList<WindowRow>* rows = nullptr;
    std::int32_t order = 0;
};

// Appends the window's row, unless its content cannot be shared: such a window
// gets no row and uses up no running number.
void appendWindowRow(const platform::WindowInfo& window, WindowRowsContext* context);
