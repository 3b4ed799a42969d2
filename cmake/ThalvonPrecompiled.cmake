# Precompiled headers for clean builds (CI). In the window layers most of a translation unit's
# compile time goes into parsing the Qt Widgets, Qt Core, standard library and GoogleTest headers
# every file includes again; a precompiled header per target parses them once. The layers below
# get none: their files include far less, and loading a precompiled header of Qt Core and the
# standard library (about 130 MB with GCC) cost them about as much as it saved. Only outside
# headers go in, so a header of ours that forgets an include still fails in the ordinary build.
#
# Off by default: switching it on changes every compile command of those targets, so every
# checkout sharing the compiler cache would rebuild them once, and the cache only serves compiles
# that use a precompiled header when its sloppiness allows it. .ci/run turns it on
# (THALVON_PCH=ON), where every build starts from nothing.
option(THALVON_PCH "Precompile the Qt, standard library and GoogleTest headers (for clean builds)" OFF)

set(th_pch_core
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap> <QObject>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTimeZone> <QVariant>
    <algorithm> <cmath> <cstdint> <functional> <memory> <mutex> <optional> <string> <vector>)
set(th_pch_widgets
    <QAction> <QApplication> <QComboBox> <QDialog> <QHBoxLayout> <QIcon> <QKeyEvent> <QLabel>
    <QLineEdit> <QMainWindow> <QMenu> <QPainter> <QPainterPath> <QPointer> <QPushButton> <QTimer>
    <QVBoxLayout> <QWidget>)
set(th_pch_tests <gtest/gtest.h>)

# Gives the window layers' libraries and test programs their precompiled header when THALVON_PCH
# is on. Called once every target exists.
function(th_precompile_layers)
  if(NOT THALVON_PCH)
    return()
  endif()
  foreach(layer app views)
    if(TARGET th_${layer})
      target_precompile_headers(th_${layer} PRIVATE ${th_pch_core} ${th_pch_widgets})
    endif()
    if(TARGET ${layer}_tests)
      target_precompile_headers(${layer}_tests PRIVATE ${th_pch_core} ${th_pch_widgets} ${th_pch_tests})
    endif()
  endforeach()
endfunction()
