import type { ReactNode } from 'react';
import Box from '@mui/material/Box';
import { controlSize, fontWeight, radiusPx, strokeWidth, type Tone } from '../theme';

export function ToneChip({ tone, children }: { readonly tone: Tone; readonly children: ReactNode }) {
  return (
    <Box
      component="span"
      data-tone={tone}
      sx={{
        display: 'inline-flex',
        alignItems: 'center',
        flexShrink: 0,
        height: controlSize.chipSmall,
        px: 2,
        borderRadius: radiusPx.small,
        border: `${strokeWidth.hairline}px solid`,
        borderColor: `tone.${tone}.border`,
        bgcolor: `tone.${tone}.fill`,
        color: `tone.${tone}.text`,
        typography: 'caption',
        fontWeight: fontWeight.semibold,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </Box>
  );
}
