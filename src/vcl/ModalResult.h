#pragma once

// Results of a modal dialog, as QDialog::exec() returns them.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
