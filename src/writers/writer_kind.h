// Which writer a target uses.
#pragma once

enum class WriterKind { Bmp, Png, Jpeg };
