# Warnings for the project's own targets: call merevane_warnings(<target>).
function(merevane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
    if(MEREVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
