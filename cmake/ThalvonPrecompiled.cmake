# Precompiled headers for clean builds (CI). Most of a translation unit's compile time here is spent
# parsing the Qt, standard library and GoogleTest headers every file includes again; a precompiled
# header per target parses them once. Only outside headers go in, so a header of ours that forgets
# an include still fails in the ordinary build.
#
# Off by default: the precompiled header of each build folder is a different file to the compiler
# cache, so with it on no compile would be shared between checkouts through the cache. .ci/run turns
# it on (THALVON_PCH=ON), where every build starts from nothing.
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

# Gives each of the layers' libraries and test programs its precompiled header when THALVON_PCH is
# on; the window layers and their tests also get the widget headers. Called once every target
# exists.
function(th_precompile_layers)
  if(NOT THALVON_PCH)
    return()
  endif()
  foreach(layer platform util samples model parsers download bluetooth interchange foreign sync app views)
    set(headers ${th_pch_core})
    if(layer STREQUAL "app" OR layer STREQUAL "views")
      list(APPEND headers ${th_pch_widgets})
    endif()
    if(TARGET th_${layer})
      get_target_property(type th_${layer} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_precompile_headers(th_${layer} PRIVATE ${headers})
      endif()
    endif()
    if(TARGET ${layer}_tests)
      target_precompile_headers(${layer}_tests PRIVATE ${headers} ${th_pch_tests})
    endif()
  endforeach()
endfunction()
