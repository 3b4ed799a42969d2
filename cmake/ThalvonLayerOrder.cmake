# The layers of src/ from the bottom up. A layer uses only the layers of lower ranks; layers of
# one rank do not use each other. Other programs' logbooks (foreign) read XML with the
# interchange layer's reader, so they sit one rank above it; phone sync reads and writes their
# Diving Log logbooks, so it sits above them.
set(TH_LAYER_RANKS platform=0 util=1 samples=2 model=3 parsers=4 download=5 bluetooth=6 interchange=6 foreign=7
    sync=8 app=9 views=10)
# The dive decoders (src/parsers/THParser<Format>.*) stay apart from the store: of the model
# and the store they use only the plain value headers.
set(TH_DECODER_FILES "^parsers/THParser[A-Z][A-Za-z0-9]*\\.(h|cpp)$")
set(TH_DECODER_MODEL_HEADERS model/THEventType.h model/THGasMix.h)
# Files above every layer: the program's entry wires the content views into the application.
set(TH_LAYER_TOP_FILES app/main.cpp)

# The rank of a layer folder in out; -1 for a folder that is no layer.
function(th_layer_rank layer out)
  set(rank -1)
  foreach(entry ${TH_LAYER_RANKS})
    if(entry MATCHES "^${layer}=([0-9]+)$")
      set(rank ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# The layers below a layer (lower ranks), in out.
function(th_layers_below layer out)
  th_layer_rank(${layer} own)
  set(below "")
  foreach(entry ${TH_LAYER_RANKS})
    if(entry MATCHES "^([a-z]+)=([0-9]+)$" AND CMAKE_MATCH_2 LESS own)
      list(APPEND below ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${below} PARENT_SCOPE)
endfunction()
