# How the toolchain files' programs run on Linux: under Wine. An emulator
# given (-DCMAKE_CROSSCOMPILING_EMULATOR=...) wins; else the project's
# scripts/wine.sh where this folder is in the project, with its settings;
# else wine from PATH, where the folder was copied elsewhere.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(ZUPSYSODT_WINE_SCRIPT
        ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine.sh ABSOLUTE)
    if(EXISTS ${ZUPSYSODT_WINE_SCRIPT})
        set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUPSYSODT_WINE_SCRIPT})
    else()
        find_program(ZUPSYSODT_WINE NAMES wine wine64)
        if(ZUPSYSODT_WINE)
            set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUPSYSODT_WINE})
        endif()
    endif()
endif()
