// libjpeg coupling
