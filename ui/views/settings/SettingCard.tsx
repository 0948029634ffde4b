import type { ReactNode } from 'react';
import Box from '@mui/material/Box';
import Switch from '@mui/material/Switch';
import Typography from '@mui/material/Typography';
import { controlSize, fontWeight, radiusPx } from '../../theme';

export interface SettingCardProps {
  readonly id: string;
  readonly title: string;
  readonly hint?: string;
  readonly stacked?: boolean;
  readonly children: ReactNode;
}

export function SettingCard({ id, title, hint, stacked = false, children }: SettingCardProps) {
  return (
    <Box
      component="section"
      data-setting={id}
      sx={(theme) => ({
        ...theme.layers.card,
        borderRadius: radiusPx.card,
        display: 'flex',
        gap: 2,
        py: 3,
        px: 4,
        ...(stacked
          ? { flexDirection: 'column', alignItems: 'stretch' }
          : { flexDirection: 'row', alignItems: 'center', justifyContent: 'space-between' }),
      })}
    >
      <Box sx={{ minWidth: 0 }}>
        <Typography variant="subtitle2" component="h2" sx={{ fontWeight: fontWeight.semibold }}>
          {title}
        </Typography>
        {hint ? (
          <Typography variant="caption" component="p" sx={{ color: 'text.secondary' }}>
            {hint}
          </Typography>
        ) : null}
      </Box>
      {children}
    </Box>
  );
}

export interface AppToggleRowProps {
  readonly label: string;
  readonly on: boolean;
  readonly disabled: boolean;
  readonly muted?: boolean;
  readonly onChange: (on: boolean) => void;
}

export function AppToggleRow({ label, on, disabled, muted = false, onChange }: AppToggleRowProps) {
  return (
    <Box sx={{ minHeight: controlSize.height, display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
      <Typography variant="body1" sx={{ color: muted ? 'text.secondary' : 'text.primary' }}>
        {label}
      </Typography>
      <Switch
        checked={on}
        disabled={disabled}
        slotProps={{ input: { 'aria-label': label } }}
        onChange={(event) => onChange(event.target.checked)}
      />
    </Box>
  );
}
