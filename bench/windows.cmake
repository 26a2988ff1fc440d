tr_bench(windows_bench DEPS functions_common common)
