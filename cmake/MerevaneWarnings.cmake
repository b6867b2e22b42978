# Warnings for the project's own targets: call merevane_warnings(<target>).
function(merevane_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        set(shadow -Wshadow-uncaptured-local)
    else()
        set(shadow -Wshadow=local)
    endif()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic ${shadow} -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
    if(MEREVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
