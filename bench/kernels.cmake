tr_bench(kernels_bench DEPS functions_common common)
