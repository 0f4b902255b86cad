#pragma once

class QWidget;

// Sets WM_CLASS of the widget's X window (created if need be) to the instance
// and class names given; Qt's own choice capitalises the class.
void setWindowClass(QWidget* window, const char* instanceName, const char* className);
