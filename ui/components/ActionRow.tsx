import { useId, type MouseEventHandler } from 'react';
import Box from '@mui/material/Box';
import ButtonBase from '@mui/material/ButtonBase';
import Typography from '@mui/material/Typography';
import { controlSize, radiusPx } from '../theme';
import { Icon } from './Icon';
import type { IconName } from './icons';

export interface ActionRowProps {
  readonly icon?: IconName;
  readonly label: string;
  readonly hint?: string;
  readonly hintBelow?: boolean;
  readonly trailing?: IconName;
  readonly onClick?: MouseEventHandler<HTMLButtonElement>;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  readonly busy?: boolean;
  readonly expanded?: boolean;
}

// A busy row stays reachable by keyboard and says why it does nothing; a disabled one drops out.
export function ActionRow({ icon, label, hint, hintBelow, trailing, onClick, danger, disabled, busy, expanded }: ActionRowProps) {
  const id = useId();
  const labelId = `${id}label`;
  const hintId = `${id}hint`;
  const muted = disabled || busy;
  const hasHint = hint !== undefined && hint !== '';
  const hintText = hasHint ? (
    <Typography id={hintId} variant="caption" component="span" sx={{ color: muted ? 'inherit' : 'text.secondary' }}>
      {hint}
    </Typography>
  ) : null;
  return (
    <ButtonBase
      disabled={disabled}
      disableRipple={busy}
      aria-disabled={busy ? 'true' : undefined}
      aria-busy={busy ? 'true' : undefined}
      aria-expanded={expanded}
      aria-labelledby={hasHint ? labelId : undefined}
      aria-describedby={hasHint ? hintId : undefined}
      onClick={busy ? undefined : onClick}
      sx={{
        width: 1,
        minHeight: controlSize.menuItem,
        px: 2,
        py: 0,
        gap: 2,
        justifyContent: 'flex-start',
        textAlign: 'start',
        borderRadius: radiusPx.control,
        typography: 'body1',
        color: muted ? 'text.disabled' : danger ? 'statusText.error' : 'text.primary',
        '&:hover': { bgcolor: busy ? 'transparent' : 'action.hover' },
      }}
    >
      {icon ? <Icon name={icon} size="md" /> : null}
      <Box component="span" sx={{ flexGrow: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        <span id={labelId}>{label}</span>
        {hintBelow ? hintText : null}
      </Box>
      {hintBelow ? null : hintText}
      {trailing ? <Icon name={trailing} size="sm" /> : null}
    </ButtonBase>
  );
}
