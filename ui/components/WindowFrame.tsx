import type { ReactNode } from 'react';
import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useTheme } from '@mui/material/styles';
import { useTranslation } from 'react-i18next';
import { visuallyHidden } from './visuallyHidden';

export interface WindowFrameProps {
  readonly label: string;
  readonly titleKey: string;
  readonly hiddenTitle?: boolean;
  readonly fill?: boolean;
  readonly centered?: boolean;
  readonly mark?: ReactNode;
  readonly footer?: ReactNode;
  readonly children?: ReactNode;
}

export function WindowFrame({ label, titleKey, hiddenTitle, fill, centered, mark, footer, children }: WindowFrameProps) {
  const { t } = useTranslation();
  const { direction } = useTheme();
  const title = (
    <Typography variant="h5" component="h1" sx={hiddenTitle ? visuallyHidden : undefined}>
      {t(titleKey)}
    </Typography>
  );
  const frame = { component: 'main', 'data-window': label, 'data-direction': direction } as const;

  // The footer stays in view below a scrolling body.
  if (footer !== undefined && footer !== null) {
    return (
      <Box {...frame} sx={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ flexGrow: 1, minHeight: 0, overflowY: 'auto', p: 4 }}>
          {title}
          {children}
        </Box>
        {footer}
      </Box>
    );
  }
  if (centered) {
    return (
      <Box
        {...frame}
        sx={{
          minHeight: '100vh',
          boxSizing: 'border-box',
          p: 6,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          textAlign: 'center',
        }}
      >
        {mark}
        {title}
        {children}
      </Box>
    );
  }
  return (
    <Box {...frame} sx={{ p: fill ? 0 : 4 }}>
      {title}
      {children}
    </Box>
  );
}
