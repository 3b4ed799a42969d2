/*
 * Passes the parent on to QFrame and adds nothing else.
 */
#include "THFlippedBox.h"

THFlippedBox::THFlippedBox(QWidget *parent) : QFrame(parent) {}
